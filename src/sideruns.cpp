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
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "error.h"
#include "folderlock.h"
#include "interrupt.h"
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
  bool mapsOwn = false;        // kError: a map's own error, which -k would have gone past
  bool mapsLeftAfter = false;  // kError: maps of its queue after the error's were left
  int request = 0;             // kInterrupted: the request, as platInterrupted() was
};

// --- A side run ---------------------------------------------------------------------------

// The most bytes of queue a side run takes: far more than any folder's names.
constexpr std::uint64_t kMostQueueBytes = std::uint64_t{1} << 32;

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
  Report({Ending::kError, (error.flags & EF_CANIGNORE) != 0, MapsLeftAfter(error), 0});
}

void EndAtRequest() {
  Report({Ending::kInterrupted, false, false, platInterrupted()});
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

// --- The run that starts them -------------------------------------------------------------

// A folder of the queue in the hands of its side run.
struct InHand {
  std::size_t folder;  // its place among the queue's spans
  SideRun run;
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
  bool MayStart(const QueueSpan& folder) const;
  void StartMore();
  std::string ReadOut(InHand& folder);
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
  int startError_ = 0;         // why folder next_ could not be started, or 0
  ReportHead ended_;           // how the first side run that ended the run ended it
  std::size_t endedAt_ = 0;
  long doneAfterError_ = 0;  // maps the folders after the error's converted meanwhile
};

// No two side runs work in one folder, whatever its spelling: the second would wait for the
// first's lock. A folder that could not be opened is done alone.
bool SideBySide::MayStart(const QueueSpan& folder) const {
  return std::none_of(inHand_.begin(), inHand_.end(), [&](const InHand& h) {
    const QueueSpan& other = folders_[h.folder];
    return !folder.listed || !other.listed || platSameFolder(folder.folder, other.folder);
  });
}

void SideBySide::StartMore() {
  while (!stopping_ && next_ < folders_.size() && inHand_.size() < jobs_ &&
         MayStart(folders_[next_])) {
    InHand started = {next_, {}};
    if (!platStartSideRun(started.run)) {
      startError_ = errno != 0 ? errno : -1;
      StopAll();
      return;
    }
    const std::string_view bytes = queueBytes(folders_[next_]);
    const std::uint64_t size = bytes.size();
    // A side run that has gone at once says nothing: its turn tells that it did not report.
    if (platSideWrite(started.run.input, {reinterpret_cast<const char*>(&size), sizeof size}))
      (void)platSideWrite(started.run.input, bytes);
    inHand_.push_back(started);
    ++next_;
  }
}

// Prints the folder's lines as they come, then reads its report.
std::string SideBySide::ReadOut(InHand& folder) {
  char piece[1 << 16];
  for (long got; (got = platSideRead(folder.run.output, piece, sizeof piece)) > 0;) {
    if (lost_) continue;  // read all the same, so that the side run is not kept waiting
    conPassOn({piece, static_cast<std::size_t>(got)});
    if (!conFlush()) {
      lost_ = true;
      StopAll();
    }
  }
  std::string report;
  for (long got; (got = platSideRead(folder.run.report, piece, sizeof piece)) > 0;)
    report.append(piece, static_cast<std::size_t>(got));
  return report;
}

void SideBySide::Finish(InHand& folder) {
  const std::string report = ReadOut(folder);
  const int code = platWaitSideRun(folder.run);
  ReportHead head;
  const long doneBefore = tallyConvertedCount();
  const bool reported = report.size() >= sizeof head;
  if (reported) std::memcpy(&head, report.data(), sizeof head);
  if (!reported || !tallyAdd(std::string_view(report).substr(sizeof head))) {
    // Ended by a request while it waited for a lock, or killed: what it did is on disk, its
    // lines above; a second run finishes whatever it left.
    head = {Ending::kInterrupted, true, true, code > 128 ? code - 128 : 0};
    if (!stopping_ && !intRequested()) {
      const QueueSpan& span = folders_[folder.folder];
      conSay("mapup6: the run for %.*s ended unexpectedly (exit code %d): run again to finish it\n",
             static_cast<int>(span.typed.size()), span.typed.data(), code);
      head.ending = Ending::kError;
    }
  }
  if (ended_.ending == Ending::kError) doneAfterError_ += tallyConvertedCount() - doneBefore;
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
  if (lost_) conExit(1);
  if (ended_.ending == Ending::kInterrupted || intRequested())
    intEndAs(intRequested() ? platInterrupted() : ended_.request);
  if (ended_.ending != Ending::kError) return;
  // An error that is no map's own ends one run with its line alone, whatever -k says.
  if (ended_.mapsOwn && (ended_.mapsLeftAfter || endedAt_ + 1 < folders_.size()))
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

}  // namespace

bool RunFoldersSideBySide() {
  const unsigned jobs = JobsAsked();
  if (jobs < 2) return false;
  std::vector<QueueSpan> folders = queueSpans();
  if (folders.size() < 2) return false;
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
  run();
  Report({});
}

}  // namespace mapup6
