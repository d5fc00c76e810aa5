// sideruns.cpp - folders side by side: a run with several folders to do hands each to a run of
// its own (a side run), up to -j of them at once, and prints their lines in queue order.
//
// A side run is this program again, with this run's arguments: a process of its own, so that
// each folder keeps its own lock, listing, groups and durable order exactly as when one run
// does them all. It reads its folder's part of the queue from standard input and writes its
// lines to standard output, where they wait in the pipe until their turn comes; at its end it
// reports how it ended and what it counted.
#include "sideruns.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "console.h"
#include "error.h"
#include "folderlock.h"
#include "interrupt.h"
#include "listing.h"
#include "options.h"
#include "platform.h"
#include "queue.h"
#include "run.h"
#include "tally.h"

namespace mapup6 {

namespace {

// How a side run ended.
enum class Ending : char {
  kDone,         // through its queue
  kError,        // at an error that ends the run
  kInterrupted,  // at a request to stop
};

// What a report says before the counts (tallyReport).
struct ReportHead {
  Ending ending = Ending::kDone;
  bool mapsOwn = false;        // kError: a map's own error, which -k would have gone on past
  bool mapsLeftAfter = false;  // kError: maps of its queue after the error's were left
  char unused = 0;             // so that every byte written is set
  int request = 0;             // kInterrupted: the request, as platInterrupted() was
};
static_assert(std::has_unique_object_representations_v<ReportHead>, "no padding in a report");

// --- A side run ---------------------------------------------------------------------------

// The most bytes of queue a side run takes: far more than any folder's names.
constexpr std::uint64_t kMostQueueBytes = std::uint64_t{1} << 32;

// The head of a side run's report, into `head`: false when the report is too short to hold one.
bool HeadOf(std::string_view report, ReportHead& head) {
  if (report.size() < sizeof head) return false;
  std::memcpy(&head, report.data(), sizeof head);
  return true;
}

[[noreturn]] void Report(const ReportHead& head) {
  conFlush();
  std::string report(reinterpret_cast<const char*>(&head), sizeof head);
  report += tallyReport();
  (void)platWriteReport(report);  // a starter that has gone has nobody left to tell
  platExitNow(head.ending == Ending::kDone ? 0 : 1);
}

// The handler of an error that ends a side run: its report says so, and its starter ends the
// whole run with the error's afterword.
ErrorResult EndAtError(const Error& error) {
  errPrint(error);
  Report({Ending::kError, (error.flags & EF_CANIGNORE) != 0, MapsLeftAfter(error), 0, 0});
}

void EndAtRequest() {
  Report({Ending::kInterrupted, false, false, 0, platInterrupted()});
}

bool ReadInput(void* into, std::size_t size) {
  auto* at = static_cast<char*>(into);
  for (long got = 0; size != 0; at += got, size -= static_cast<std::size_t>(got)) {
    got = platReadInput(at, size);
    if (got <= 0) return false;
  }
  return true;
}

// The queue's part this run is given: its size, then its bytes (queueBytes).
bool AdoptGivenQueue() {
  std::uint64_t size = 0;
  if (!ReadInput(&size, sizeof size) || size > kMostQueueBytes) return false;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  return ReadInput(bytes.data(), bytes.size()) && queueAdopt(bytes);
}

// A side run is given its folder's names, not the search that found them: it lists the folder
// once and keeps the listing, as that search would have, so that each map's look-ups of its
// other names are answered from it instead of a pass over the whole folder each.
void ListGivenFolders() {
  std::size_t at = 0;
  for (QueueSpan span; queueNextSpan(at, span);) {
    if (!span.listed) continue;  // a folder that could not be opened has nothing to list
    const std::string pattern = std::string(span.typed) + "*";
    find_t info;
    (void)listFindFirst(pattern.c_str(), &info);  // what it finds is the listing's
    platFindClose(&info);
    listKeep(span.typed);
  }
}

// --- The run that starts them -------------------------------------------------------------

// A folder of the queue in the hands of its side run.
struct InHand {
  std::size_t folder;  // its place among the queue's spans
  SideRun run;
  bool ended = false;  // its report is read: its lines wait in its pipe for their turn
  std::string report;
};

unsigned JobsAsked() {
  if (gOptions.jobs != 0) return gOptions.jobs;
  return std::clamp(std::thread::hardware_concurrency(), 1U, kDefaultJobs);
}

class SideBySide {
 public:
  SideBySide(std::vector<QueueSpan> folders, unsigned jobs)
      : folders_(std::move(folders)), jobs_(jobs) {}

  // Every folder in its turn, then the run's end when a side run ended it.
  void Run();

 private:
  std::size_t Running() const;
  bool MayStart(const QueueSpan& folder) const;
  void StartMore();
  void PassOnTurn(InHand& folder);
  void TakeEnded(std::size_t at);
  void Finish(InHand& folder);
  void Take(const ReportHead& head, std::size_t folder);
  void StopAll();
  [[noreturn]] void EndAtStartFailure(std::size_t folder);
  void EndAsTheFirstEnded();

  std::vector<QueueSpan> folders_;
  unsigned jobs_;
  std::deque<InHand> inHand_;  // in queue order
  std::size_t next_ = 0;       // the first folder not yet started
  bool stopping_ = false;      // no more folders are started
  bool lost_ = false;          // standard output lost a line
  std::size_t lostAt_ = 0;     // the folder whose lines were being passed on then
  long doneSinceLost_ = 0;     // maps converted in it and the folders after it
  int startError_ = 0;         // why folder next_ could not be started, or 0
  ReportHead ended_;           // how the first side run that ended the run ended it
  std::size_t endedAt_ = 0;
  long doneAfterError_ = 0;        // maps the folders after the error's converted meanwhile
  bool unsureAfterError_ = false;  // and one of them ended without saying what it did
};

std::size_t SideBySide::Running() const {
  return static_cast<std::size_t>(
      std::count_if(inHand_.begin(), inHand_.end(), [](const InHand& h) { return !h.ended; }));
}

// No two side runs work in one folder, whatever its spelling: the second would wait for the
// first's lock. A folder that could not be opened is done alone.
bool SideBySide::MayStart(const QueueSpan& folder) const {
  return std::none_of(inHand_.begin(), inHand_.end(), [&](const InHand& h) {
    const QueueSpan& other = folders_[h.folder];
    return !h.ended &&
           (!folder.listed || !other.listed || platSameFolder(folder.folder, other.folder));
  });
}

// A folder is started as soon as a side run has ended, not only the one whose turn it is: at
// most jobs_ run, and at most as many more that have ended wait with their lines in their pipes.
void SideBySide::StartMore() {
  while (!stopping_ && next_ < folders_.size() && Running() < jobs_ &&
         inHand_.size() < 2 * static_cast<std::size_t>(jobs_) && MayStart(folders_[next_])) {
    InHand started = {next_, {}, false, {}};
    if (!platStartSideRun(started.run)) {
      // The folders before it go on, as they would in one run; its turn ends the run.
      startError_ = errno != 0 ? errno : -1;
      stopping_ = true;
      return;
    }
    const std::string_view bytes = queueBytes(folders_[next_]);
    const std::uint64_t size = bytes.size();
    // A side run that has gone at once says nothing: its turn tells that it did not report.
    // One given part of its queue ends at the end of its input, where it refuses it.
    if (!platSideWrite(started.run.input, {reinterpret_cast<const char*>(&size), sizeof size}) ||
        !platSideWrite(started.run.input, bytes))
      platSideClose(started.run.input);
    inHand_.push_back(started);
    ++next_;
  }
}

// Prints the lines of the folder whose turn it is as they come, to their end; meanwhile takes
// the report of each other side run that ends, and starts another folder in its place.
void SideBySide::PassOnTurn(InHand& folder) {
  char piece[1 << 16];
  std::vector<std::intptr_t> reports;
  std::vector<std::size_t> places;
  for (;;) {
    reports.clear();
    places.clear();
    for (std::size_t at = 1; at < inHand_.size(); ++at) {
      if (inHand_[at].ended) continue;
      reports.push_back(inHand_[at].run.report);
      places.push_back(at);
    }
    const int ready = platWaitSideRuns(folder.run.output, reports);
    if (ready >= 0) {
      TakeEnded(places[static_cast<std::size_t>(ready)]);
      StartMore();
      continue;
    }
    const long got = platSideRead(folder.run.output, piece, sizeof piece);
    if (got <= 0) return;
    if (lost_) continue;  // read all the same, so that the side run is not kept waiting
    conPassOn({piece, static_cast<std::size_t>(got)});
    if (!conFlush()) {
      lost_ = true;
      lostAt_ = folder.folder;
      StopAll();
    }
  }
}

std::string ReadReport(SideRun& run) {
  char piece[1 << 12];
  std::string report;
  for (long got = 0; (got = platSideRead(run.report, piece, sizeof piece)) > 0;)
    report.append(piece, static_cast<std::size_t>(got));
  return report;
}

// The side run at `at`, whose report has come, has ended. One ended by an error or a request
// ends the run at its turn, as when one run does the folders: the folders before it go on, and
// those after it stop now.
void SideBySide::TakeEnded(std::size_t at) {
  InHand& ended = inHand_[at];
  ended.report = ReadReport(ended.run);
  ended.ended = true;
  ReportHead head;
  if (HeadOf(ended.report, head) && head.ending == Ending::kDone) return;
  stopping_ = true;
  for (std::size_t after = at + 1; after < inHand_.size(); ++after)
    platStopSideRun(inHand_[after].run);
}

void SideBySide::Finish(InHand& folder) {
  PassOnTurn(folder);
  const std::string report = folder.ended ? folder.report : ReadReport(folder.run);
  const int code = platWaitSideRun(folder.run);
  ReportHead head;
  const long doneBefore = tallyConvertedCount();
  if (!HeadOf(report, head) || !tallyAdd(std::string_view(report).substr(sizeof head))) {
    // A request to stop ends a side run at once only where nothing of it is unfinished: before
    // it has begun, or while it waits for a lock. Any other end without a report (killed, a
    // crash) may have left maps converted whose lines it had not yet written: that is said.
    head = {Ending::kInterrupted, false, false, 0, code > 128 ? code - 128 : 0};
    if (!platEndedByRequest(code) || (!stopping_ && !intRequested())) {
      const QueueSpan& span = folders_[folder.folder];
      conSay("mapup6: the run for %.*s ended unexpectedly (exit code %d): run again to finish it\n",
             static_cast<int>(span.typed.size()), span.typed.data(), code);
      head.ending = Ending::kError;
      if (ended_.ending == Ending::kError) unsureAfterError_ = true;
    }
  }
  const long done = tallyConvertedCount() - doneBefore;
  if (ended_.ending == Ending::kError) doneAfterError_ += done;
  if (lost_) doneSinceLost_ += done;
  Take(head, folder.folder);
}

// The first side run that ended the run decides how it ends; the others stop at their next
// safe point.
void SideBySide::Take(const ReportHead& head, std::size_t folder) {
  if (head.ending == Ending::kDone || ended_.ending != Ending::kDone) return;
  ended_ = head;
  endedAt_ = folder;
  StopAll();
}

void SideBySide::StopAll() {
  stopping_ = true;
  for (InHand& h : inHand_) platStopSideRun(h.run);
}

void SideBySide::EndAtStartFailure(std::size_t folder) {
  const QueueSpan& span = folders_[folder];
  conSay(
      "mapup6: no run could be started for %.*s (%s): it and the folders after it were left "
      "as they were; -j 1 does them one after another in one run\n",
      static_cast<int>(span.typed.size()), span.typed.data(),
      startError_ > 0 ? std::strerror(startError_) : "unknown error");
  conExit(1);
}

// As the error or the request that ended the first side run would have ended one run.
void SideBySide::EndAsTheFirstEnded() {
  if (lost_) {
    const std::string_view folder = folders_[lostAt_].typed;
    const std::size_t cut = folder.size() > 1 ? 1 : 0;  // "d1/" is said "d1"
    tallyUnwrittenBeside(folder.substr(0, folder.size() - cut), doneSinceLost_);
    conExit(1);
  }
  if (ended_.ending == Ending::kInterrupted || intRequested())
    intEndAs(intRequested() ? platInterrupted() : ended_.request);
  if (ended_.ending != Ending::kError) return;
  // Nothing is said of the maps after the error when a folder after it did not say what it did.
  if (ended_.mapsOwn && !unsureAfterError_ &&
      (ended_.mapsLeftAfter || endedAt_ + 1 < folders_.size()))
    conSay("%s\n", doneAfterError_ != 0 ? kStoppedBesideLine : kStoppedLine);
  conFlush();
  conExitNow(1);
}

void SideBySide::Run() {
  for (std::size_t turn = 0; turn < folders_.size(); ++turn) {
    if (intRequested() && !stopping_) StopAll();
    StartMore();
    if (inHand_.empty() || inHand_.front().folder != turn) {
      if (startError_ != 0 && next_ == turn) EndAtStartFailure(turn);
      break;  // stopped before its turn: it is left as it was
    }
    Finish(inHand_.front());
    inHand_.pop_front();
  }
  EndAsTheFirstEnded();
}

// The queue's folders, when there are several; none when one run does them all, or when there
// is no memory for their list, which one run needs not.
std::vector<QueueSpan> SeveralFolders() {
  std::size_t at = 0;
  QueueSpan span;
  if (!queueNextSpan(at, span) || !queueNextSpan(at, span)) return {};
  try {
    std::vector<QueueSpan> folders;
    for (at = 0; queueNextSpan(at, span);) folders.push_back(span);
    return folders;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace

bool RunFoldersSideBySide() {
  const unsigned jobs = JobsAsked();
  if (jobs < 2) return false;
  std::vector<QueueSpan> folders = SeveralFolders();
  if (folders.empty()) return false;
  leaveFolder();  // its lock is its side run's
  SideBySide(std::move(folders), jobs).Run();
  return true;
}

void RunAsSideRun(void (*run)()) {
  conNeverWait();
  errSetHandler(EndAtError);
  intSetEnd(EndAtRequest);
  if (!AdoptGivenQueue())
    QuitMessage("%s: no queue was given on standard input: only mapup6 itself starts such a run\n",
                kSideRunArgument);
  platWatchInputForStop();  // nothing more comes now: the input's end asks it to stop
  ListGivenFolders();
  run();
  Report({});
}

}  // namespace mapup6
