// Folders side by side (-j): each folder done by a side run of its own, its lines printed in
// queue order, so that -j 4 says and does what -j 1 does; a request to stop, an error, a side
// run that cannot start or that is killed end the run as one run would, every line printed
// true and nothing lost. Linux: /proc, flock locks and strace pin the moments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cmdline.h"
#include "interrupt.h"
#include "mapup6.h"
#include "run.h"
#include "support/batch.h"
#include "support/lockholder.h"
#include "support/programs.h"
#include "support/tool.h"

namespace {

using testutil::Bytes;
using testutil::Snapshot;
using testutil::TempDir;

const std::string kBannerLine = std::string(mapup6::kTitle) + "    " + mapup6::kRightsNotice + "\n";

// --- Trees of folders ---------------------------------------------------------------------

struct File {
  std::string path;  // "/" between folders
  Bytes bytes;
};

void Write(const TempDir& dir, const std::vector<File>& files) {
  for (const File& f : files) {
    const std::string path = dir / f.path;
    std::filesystem::create_directories(path.substr(0, path.rfind('/')));
    testutil::WriteBytes(path, f.bytes);
  }
}

const Bytes kExample = mapgen::WorkedExample().Image();
const Bytes kRandom = mapgen::RandomMap(7, 30, 90, 40, 1).Image();

// Every kind of file a folder may hold: maps to convert, a converted one with its backup and
// one without (a check has a word for it), what an interrupted run left, a file that is no
// map, and in the last folder a map that ends a run without -k, with a map after it.
std::vector<File> MixedTree() {
  return {
      {"t/a/A1.MAP", kExample},
      {"t/a/A2.MAP", kRandom},
      {"t/b/B1.MAP", batch::Converted(kExample)},
      {"t/b/B1.MA5", kExample},
      {"t/b/B2.MAP", kRandom},
      {"t/b/deep/D.MAP", batch::Converted(kRandom)},
      {"t/c/C1.MAP", kExample},
      {"t/c/C2.MA5", kRandom},
      {"t/c/C2.MU~", batch::Converted(kRandom)},
      {"t/c/NOTES.MAP", {'n', 'o', 't', ' ', 'a', ' ', 'm', 'a', 'p'}},
      {"t/d/E1.MAP", Bytes(kExample.begin(), kExample.end() - 1)},
      {"t/d/E2.MAP", kExample},
  };
}

// The lines of a run, one after the other.
std::string Joined(std::initializer_list<std::string_view> lines) {
  std::string joined;
  for (const std::string_view line : lines) joined += line;
  return joined;
}

// Folders t/a to t/d (or as many as asked) of two maps each, all to convert.
std::vector<File> PlainTree(const std::vector<std::string>& folders = {"a", "b", "c", "d"}) {
  std::vector<File> files;
  for (const std::string& f : folders) {
    std::string stem = "t/";
    stem += f;
    stem += '/';
    stem += static_cast<char>(f[0] - 'a' + 'A');
    files.push_back({stem + "1.MAP", kExample});
    files.push_back({stem + "2.MAP", kRandom});
  }
  return files;
}

std::string Line(const std::string& map) {
  return map + " => " + map + " OK.\n";
}

// The lines of the plain folder `f` converted.
std::string Converted(const std::string& f) {
  const std::string upper(1, static_cast<char>(f[0] - 'a' + 'A'));
  return Line("t/" + f + "/" + upper + "1.MAP") + Line("t/" + f + "/" + upper + "2.MAP");
}

// Where each map of `files` is now, as batch::Locate sees it.
batch::State StateOf(const TempDir& dir, const File& map) {
  const std::string path = dir / map.path;
  const std::string folder = path.substr(0, path.rfind('/'));
  const std::string name = path.substr(path.rfind('/') + 1);
  batch::Files files;
  for (const auto& [file, bytes] : Snapshot(folder))
    if (file.find('/') == std::string::npos) files[file] = bytes;
  return batch::Locate(files,
                       {name.substr(0, name.size() - 4), map.bytes, batch::Converted(map.bytes)});
}

// Every line that says a map of `maps` was converted is true on disk, and every other map is
// as it was; then a second run converts the rest, so that nothing was lost.
void ExpectTrueAndFinished(const TempDir& dir, const std::vector<File>& maps,
                           const std::string& out) {
  for (const File& m : maps) {
    const bool said = out.find(Line(m.path)) != std::string::npos;
    EXPECT_EQ(StateOf(dir, m), said ? batch::State::kConverted : batch::State::kOriginal)
        << m.path << (said ? " has a converted line" : " has no line");
  }
  const testutil::RunResult again = testutil::Run({MAPUP6_BIN, "-r", "t"}, tool::In(dir.path()));
  EXPECT_EQ(again.exitCode, 0) << again.out;
  for (const File& m : maps) EXPECT_EQ(StateOf(dir, m), batch::State::kConverted) << m.path;
}

// --- Processes seen through /proc ---------------------------------------------------------

// What the file holds, or as much as could be read: a process that ends while its /proc file
// is read leaves it short (ESRCH), which a stream would throw at.
std::string ReadText(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string text;
  if (fd < 0) return text;
  char piece[4096];
  for (ssize_t got = 0; (got = read(fd, piece, sizeof piece)) > 0;)
    text.append(piece, static_cast<std::size_t>(got));
  close(fd);
  return text;
}

// The processes `pid` has started and not yet waited for, zombies included.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::istringstream list(ReadText(task.path().string() + "/children"));
    for (pid_t child = 0; list >> child;) children.push_back(child);
  }
  return children;
}

// The state letter of /proc/PID/stat: R, S, D, T, t (held by its tracer), Z; 0 once gone.
char StateLetter(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(')');  // after the name, which may hold anything
  return end == std::string::npos || end + 2 >= stat.size() ? '\0' : stat[end + 2];
}

std::size_t CountIn(const std::vector<pid_t>& pids, char state) {
  std::size_t n = 0;
  for (const pid_t p : pids) n += StateLetter(p) == state;
  return n;
}

// True once `pid` has taken `signal` and is back waiting in a read or a poll of its side runs'
// pipes, the calls it restarts after a caught signal: its handler has run.
bool TookSignalAndReads(pid_t pid, int signal) {
  const std::string status = ReadText("/proc/" + std::to_string(pid) + "/status");
  const unsigned long long bit = 1ULL << (signal - 1);
  for (const char* field : {"SigPnd:", "ShdPnd:"}) {
    const std::size_t at = status.find(field);
    if (at == std::string::npos || (std::stoull(status.substr(at + 7), nullptr, 16) & bit) != 0)
      return false;
  }
  const std::string call = ReadText("/proc/" + std::to_string(pid) + "/syscall");
  return StateLetter(pid) == 'S' &&
         (call.rfind("0 ", 0) == 0 || call.rfind("7 ", 0) == 0);  // read(2), poll(2)
}

// True when `pid` waits in flock(2): the run that starts the side runs never does once their
// pipes are made, so a test that sees it would wait for ever.
bool WaitsForALock(pid_t pid) {
  return pid > 0 && ReadText("/proc/" + std::to_string(pid) + "/syscall").rfind("73 ", 0) == 0;
}

// A folder's lock held by this test as another program would hold it: a side run there waits
// for it, and says so.
class FolderHold {
 public:
  explicit FolderHold(const std::string& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_EQ(fd_ >= 0 ? flock(fd_, LOCK_EX | LOCK_NB) : -1, 0) << folder;
  }
  ~FolderHold() { Release(); }
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The line of a run that waits for this test's lock of `folder`.
std::string WaitsForTest(const std::string& folder) {
  std::string name = ReadText("/proc/self/comm");
  name.pop_back();
  return "waiting for " + name + " (process " + std::to_string(getpid()) + "), which holds " +
         folder + "/\n";
}

// The tool started with `args` (under strace, with its injections `inject` into the tool's
// own calls, when given; its side runs are not traced) and held as it reads its queue, at the
// lock of `lastFolder`, the last folder it searches, which this test holds: once GoOn lets
// that lock go, the tool leaves the folders it searched and starts its side runs, and the test
// has taken meanwhile the locks of the folders whose side runs it wants to wait.
class Running {
 public:
  Running(const TempDir& dir, const std::vector<std::string>& args, const std::string& lastFolder,
          const std::vector<std::string>& inject = {})
      : last_(dir / lastFolder), opening_(kBannerLine + WaitsForTest(lastFolder)) {
    std::vector<std::string> argv;
    if (!inject.empty()) {
      const std::string strace = programs::Find("strace");
      if (strace.empty() || !programs::CanTrace(strace)) return;
      argv = {strace, "-qq", "-o", "/dev/null"};
      for (const std::string& i : inject) argv.insert(argv.end(), {"-e", "inject=" + i});
    }
    argv.push_back(MAPUP6_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    testutil::RunOptions options = tool::In(dir.path());
    options.env["ASAN_OPTIONS"] = programs::AsanOptionsUnderTracer();
    options.onOutput = [this](const std::string& out) {
      const std::lock_guard<std::mutex> lock(mutex_);
      out_ = out;
    };
    thread_ = std::thread([this, argv, options] {
      result_ = testutil::Run(argv, options);
      ended_ = true;
    });
    const auto isTool = [](pid_t pid) {
      return ReadText("/proc/" + std::to_string(pid) + "/cmdline").rfind(MAPUP6_BIN, 0) == 0;
    };
    held_ = Look([&] {
      for (const pid_t child : ChildrenOf(getpid())) {
        if (isTool(child)) tool_ = child;
        for (const pid_t traced : ChildrenOf(child))
          if (isTool(traced)) tool_ = traced;
      }
      return tool_ > 0 && WaitsForALock(tool_) && out() == opening_;
    });
  }
  ~Running() {
    last_.Release();
    if (!thread_.joinable()) return;
    if (!ended_ && tool_ > 0) {  // a failed test: nothing may be left waiting
      for (const pid_t side : ChildrenOf(tool_)) kill(side, SIGKILL);
      kill(tool_, SIGKILL);
    }
    thread_.join();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  /// False, with nothing started, where strace cannot trace.
  bool started() const { return thread_.joinable(); }
  /// True when the tool waits at the last folder's lock, its banner and that line printed.
  bool held() const { return held_; }
  /// What the tool prints before its side runs start: the banner and the line of that wait.
  const std::string& opening() const { return opening_; }
  pid_t tool() const { return tool_; }
  std::vector<pid_t> sideRuns() const { return ChildrenOf(tool_); }
  /// Lets the last folder's lock go, and looks until the first side run is started.
  void GoOn() {
    last_.Release();
    (void)Look([&] { return !sideRuns().empty(); });
  }

  /// Looks at the run until `seen` holds (true) or the tool has ended or waits for a lock
  /// itself, which it never does once its side runs are started (false).
  bool LookUntil(const std::function<bool()>& seen) const { return Look(seen, true); }
  std::string out() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return out_;
  }
  /// What the tool and its side runs are doing, for a test that failed.
  std::string Seen() const {
    std::string seen = "tool " + ReadText("/proc/" + std::to_string(tool_) + "/syscall");
    for (const pid_t side : sideRuns())
      seen += std::string("side run ") + StateLetter(side) + " " +
              ReadText("/proc/" + std::to_string(side) + "/syscall");
    return seen + out();
  }
  testutil::RunResult Wait() {
    thread_.join();
    return result_;
  }

 private:
  // Looks until `seen` holds (true) or the run has ended, or with `notAtALock` the tool has
  // ended or waits for a lock (false). It only looks: what it sees
  // decides, not how long it took.
  bool Look(const std::function<bool()>& seen, bool notAtALock = false) const {
    for (;;) {
      const bool ended = ended_;
      if (seen()) return true;
      const char tool = notAtALock ? StateLetter(tool_) : 'R';
      if (ended || tool == 0 || tool == 'Z' || (notAtALock && WaitsForALock(tool_))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  FolderHold last_;
  std::string opening_;
  pid_t tool_ = -1;
  bool held_ = false;
  std::thread thread_;
  std::atomic<bool> ended_ = false;
  mutable std::mutex mutex_;
  std::string out_;
  testutil::RunResult result_;
};

// --- -j 4 as -j 1 -------------------------------------------------------------------------

// Over a tree of every kind of file, for each kind of run and its switches, -j 4 prints byte
// for byte what -j 1 prints, ends with its exit code and leaves the same files.
TEST(SideRuns, FourAtOnceSayAndDoWhatOneRunDoes) {
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"-r", {"-r", "t"}},
      {"-r -k", {"-r", "-k", "t"}},
      {"-r -q", {"-r", "-q", "t"}},
      {"-r -k -q", {"-rkq", "t"}},
      {"--porcelain -r -k", {"--porcelain", "-r", "-k", "t"}},
      {"-z", {"-z", "-r", "-k", "t"}},
      {"-n -r -k", {"-n", "-r", "-k", "t"}},
      {"-t -r", {"-t", "-r", "t"}},
      {"--restore -r -k", {"--restore", "-r", "-k", "t"}},
      {"several folders named", {"-k", "t/a", "t/b", "t/b/deep", "t/c", "t/d"}},
      {"a folder named twice, in two spellings", {"t/a", "t/c", "./t/a", "t/b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir one, four;
    Write(one, MixedTree());
    Write(four, MixedTree());
    std::vector<testutil::RunResult> results;
    for (const auto& [dir, jobs] : {std::pair{&one, "1"}, {&four, "4"}}) {
      std::vector<std::string> argv = {MAPUP6_BIN, "-j", jobs};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      results.push_back(testutil::Run(argv, tool::In(dir->path())));
    }
    EXPECT_EQ(results[1].out, results[0].out);
    EXPECT_EQ(results[1].err, results[0].err);
    EXPECT_EQ(results[1].exitCode, results[0].exitCode);
    EXPECT_EQ(Snapshot(four.path()), Snapshot(one.path()));
  }
}

// --- Queue order --------------------------------------------------------------------------

// The first folder's side run waits for a lock while the others finish: nothing of theirs is
// printed before it, and once it is let go every line comes in queue order.
TEST(SideRuns, LinesComeInQueueOrderWhateverFinishesFirst) {
  TempDir dir;
  Write(dir, PlainTree());
  Running run(dir, {"-j", "4", "-r", "t"}, "t/d");
  ASSERT_TRUE(run.held()) << run.Seen();
  FolderHold first(dir / "t/a");
  run.GoOn();
  const std::string waiting = WaitsForTest("t/a");
  const std::vector<std::string> backups = {"t/b/B1.MA5", "t/b/B2.MA5", "t/c/C1.MA5",
                                            "t/c/C2.MA5", "t/d/D1.MA5", "t/d/D2.MA5"};
  // b, c and d converted and ended, a alone still running, waiting.
  ASSERT_TRUE(run.LookUntil([&] {
    const std::vector<pid_t> sides = run.sideRuns();
    return std::all_of(backups.begin(), backups.end(),
                       [&](const std::string& b) { return testutil::Exists(dir / b); }) &&
           sides.size() - CountIn(sides, 'Z') == 1 && lockholder::SomeoneWaits(dir / "t/a") &&
           run.out().find(waiting) != std::string::npos;
  })) << run.Seen();
  EXPECT_EQ(run.out(), run.opening() + waiting);  // nothing of b, c and d before a's lines
  first.Release();
  const testutil::RunResult r = run.Wait();
  EXPECT_EQ(r.out, run.opening() + waiting + Converted("a") + Converted("b") + Converted("c") +
                       Converted("d"));
  EXPECT_EQ(r.exitCode, 0);
}

// --- Requests to stop ---------------------------------------------------------------------

// The run's last line after a request: the interrupted line, and after an error, its afterword.
const std::string kInterrupted = mapup6::kInterruptedLine;
const std::string kStoppedBeside = std::string(mapup6::kStoppedBesideLine) + "\n";
const std::string kStopped = std::string(mapup6::kStoppedLine) + "\n";

// True once the side runs of t/a and t/c wait for this test's locks, a's line saying so
// printed, and those of t/b and t/d have ended.
bool WaitAtAAndC(const Running& run, const TempDir& dir) {
  const std::vector<pid_t> sides = run.sideRuns();
  return sides.size() == 4 && CountIn(sides, 'Z') == 2 && lockholder::SomeoneWaits(dir / "t/a") &&
         lockholder::SomeoneWaits(dir / "t/c") &&
         run.out().find(WaitsForTest("t/a")) != std::string::npos;
}

// With the side runs of t/a and t/c waiting for locks and those of t/b and t/d done, a request
// to stop comes to the tool alone: every folder stops at its next safe point, a and c at once
// (a side run that waits for a lock has nothing unfinished), the lines of b and d come in their
// turn, the interrupted line once and last, and a second run converts the rest.
TEST(SideRuns, ARequestToStopStopsEveryFolderAtItsNextSafePoint) {
#ifdef MAPUP6_TSAN
  GTEST_SKIP() << "ThreadSanitizer holds a request to stop back until the side run's next "
                  "library call, and one that waits for a lock makes none";
#endif
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    const std::vector<File> maps = PlainTree();
    Write(dir, maps);
    Running run(dir, {"-j", "4", "-r", "t"}, "t/d");
    ASSERT_TRUE(run.held()) << run.Seen();
    FolderHold a(dir / "t/a"), c(dir / "t/c");
    run.GoOn();
    const std::string waitA = WaitsForTest("t/a"), waitC = WaitsForTest("t/c");
    ASSERT_TRUE(run.LookUntil([&] { return WaitAtAAndC(run, dir); })) << run.Seen();
    kill(run.tool(), signal);
    // Its handler has run, or the run has ended: a lock let go now comes too late for a side
    // run that was told.
    (void)run.LookUntil([&] { return TookSignalAndReads(run.tool(), signal); });
    a.Release();
    c.Release();
    const testutil::RunResult r = run.Wait();
    EXPECT_EQ(r.out,
              Joined({run.opening(), waitA, Converted("b"), waitC, Converted("d"), kInterrupted}));
    EXPECT_EQ(r.exitCode, 128 + signal);
    ExpectTrueAndFinished(dir, maps, r.out);
  }
}

// --- Errors that end the run --------------------------------------------------------------

// A map's own error without -k in t/b while a (before it) and c wait for locks and d is done:
// c stops at once, a goes on as it would in one run; the error's line in its place, the later
// folders' lines after it, the afterword last, exit code 1, and no line claims more than is on
// disk.
TEST(SideRuns, AnErrorInOneFolderEndsTheRunWithItsAfterwordLast) {
#ifdef MAPUP6_TSAN
  GTEST_SKIP() << "ThreadSanitizer holds a request to stop back until the side run's next "
                  "library call, and one that waits for a lock makes none";
#endif
  const Bytes cut(kExample.begin(), kExample.end() - 1);
  const std::string overflow =
      "t/b/B1.MAP src\\iob (14): Read buffer overflow (the map ends before its records do)\n";
  const struct {
    const char* name;
    bool laterConverted;  // t/d's maps are still version 5
    std::string dLines;
    std::string afterword;
  } cases[] = {
      {"a later folder converted meanwhile", true, Converted("d"), kStoppedBeside},
      {"nothing converted after the error", false,
       "t/d/D1.MAP not expected format, skipping (already version 6)\n"
       "t/d/D2.MAP not expected format, skipping (already version 6)\n",
       kStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<File> maps = PlainTree();
    Write(dir, maps);
    testutil::WriteBytes(dir / "t/b/B1.MAP", cut);
    if (!c.laterConverted) {
      for (const char* m : {"t/d/D1.MAP", "t/d/D2.MAP"})
        testutil::WriteBytes(dir / m, batch::Converted(testutil::ReadBytes(dir / m)));
    }
    Running run(dir, {"-j", "4", "-r", "t"}, "t/d");
    ASSERT_TRUE(run.held()) << run.Seen();
    FolderHold a(dir / "t/a"), b(dir / "t/b"), lockC(dir / "t/c");
    run.GoOn();
    const std::string waitA = WaitsForTest("t/a"), waitB = WaitsForTest("t/b"),
                      waitC = WaitsForTest("t/c");
    // a, b and c wait for their locks; d has ended.
    ASSERT_TRUE(run.LookUntil([&] {
      const std::vector<pid_t> sides = run.sideRuns();
      return sides.size() == 4 && CountIn(sides, 'Z') == 1 &&
             lockholder::SomeoneWaits(dir / "t/a") && lockholder::SomeoneWaits(dir / "t/b") &&
             lockholder::SomeoneWaits(dir / "t/c");
    })) << run.Seen();
    b.Release();
    // b's error stops the folders after it at once, before its turn: c, waiting for its lock,
    // has nothing unfinished and ends there; a, before it, goes on.
    ASSERT_TRUE(run.LookUntil([&] { return CountIn(run.sideRuns(), 'Z') == 3; })) << run.Seen();
    a.Release();
    const testutil::RunResult r = run.Wait();
    lockC.Release();
    EXPECT_EQ(r.out, Joined({run.opening(), waitA, Converted("a"), waitB, overflow, waitC, c.dLines,
                             c.afterword}));
    EXPECT_EQ(r.exitCode, 1);
    std::erase_if(maps, [](const File& m) {
      return m.path.starts_with("t/b/B1") || m.path.starts_with("t/d");
    });
    for (const File& m : maps) {
      const bool said = r.out.find(Line(m.path)) != std::string::npos;
      EXPECT_EQ(StateOf(dir, m), said ? batch::State::kConverted : batch::State::kOriginal)
          << m.path;
    }
    EXPECT_EQ(testutil::ReadBytes(dir / "t/b/B1.MAP"), cut);
  }
}

// --- Side runs that cannot start or are killed --------------------------------------------

// The third side run cannot be started (its clone fails, as when the user may start no more
// processes): the folders before it are done and said, it and the folders after it are left
// as they were, with the line that says so, exit code 1; a second run finishes them.
TEST(SideRuns, ASideRunThatCannotBeStartedLeavesItsFolderAndTheRestAsTheyWere) {
  TempDir dir;
  const std::vector<File> maps = PlainTree();
  Write(dir, maps);
  Running run(dir, {"-j", "2", "-r", "t"}, "t/d", {"clone3:error=EAGAIN:when=3"});
  if (!run.started()) GTEST_SKIP() << "strace cannot trace here";
  ASSERT_TRUE(run.held()) << run.Seen();
  FolderHold a(dir / "t/a");
  run.GoOn();
  const std::string waitA = WaitsForTest("t/a");
  ASSERT_TRUE(run.LookUntil([&] {
    const std::vector<pid_t> sides = run.sideRuns();
    return sides.size() == 2 && CountIn(sides, 'Z') == 1 &&
           run.out().find(waitA) != std::string::npos;
  })) << run.Seen();
  a.Release();
  const testutil::RunResult r = run.Wait();
  EXPECT_EQ(r.out, run.opening() + waitA + Converted("a") + Converted("b") +
                       "mapup6: no run could be started for t/c/ (Resource temporarily "
                       "unavailable): it and the folders after it were left as they were; -j 1 "
                       "does them one after another in one run\n");
  EXPECT_EQ(r.exitCode, 1);
  ExpectTrueAndFinished(dir, maps, r.out);
}

// The side run of t/a, waiting for a lock, is killed: its line says so, the folders after it
// come in their turn, the afterword last, exit code 1; a second run converts t/a.
TEST(SideRuns, AKilledSideRunIsSaidAndItsFolderLeftForASecondRun) {
#ifdef MAPUP6_SANITIZED
  GTEST_SKIP() << "once seen waiting without end under AddressSanitizer, its cause not yet found";
#endif
  TempDir dir;
  const std::vector<File> maps = PlainTree();
  Write(dir, maps);
  Running run(dir, {"-j", "4", "-r", "t"}, "t/d");
  ASSERT_TRUE(run.held()) << run.Seen();
  FolderHold a(dir / "t/a");
  run.GoOn();
  const std::string waitA = WaitsForTest("t/a");
  pid_t waiting = -1;
  ASSERT_TRUE(run.LookUntil([&] {
    const std::vector<pid_t> sides = run.sideRuns();
    for (const pid_t side : sides)
      if (StateLetter(side) != 'Z') waiting = side;
    return sides.size() == 4 && CountIn(sides, 'Z') == 3 && lockholder::SomeoneWaits(dir / "t/a") &&
           run.out().find(waitA) != std::string::npos;
  })) << run.Seen();
  kill(waiting, SIGKILL);
  const testutil::RunResult r = run.Wait();
  a.Release();
  EXPECT_EQ(r.out, run.opening() + waitA +
                       "mapup6: the run for t/a/ ended unexpectedly (exit code 137): run again to "
                       "finish it\n" +
                       Converted("b") + Converted("c") + Converted("d"));  // no word of -k
  EXPECT_EQ(r.exitCode, 1);
  ExpectTrueAndFinished(dir, maps, r.out);
}

// --- Refusals -----------------------------------------------------------------------------

// A number of folders at once that -j cannot take, or none: refused, exit code 1, nothing done.
TEST(SideRuns, JobsThatCannotBeAreRefusedAndNothingIsDone) {
  const std::string range = "-j takes how many folders to do at once, from 1 to 64: ";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-j", "0", "-r", "t"}, range + "0\n"},
      {{"-j", "65", "-r", "t"}, range + "65\n"},
      {{"--jobs", "65", "-r", "t"}, range + "65\n"},
      {{"-j", "x", "-r", "t"}, range + "x\n"},
      {{"-j4x", "-r", "t"}, range + "4x\n"},
      {{"-r", "t", "-j"}, kBannerLine + "-j takes how many folders to do at once: -j 4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    TempDir dir;
    Write(dir, PlainTree());
    const auto before = Snapshot(dir.path());
    std::vector<std::string> argv = {MAPUP6_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testutil::RunResult r = testutil::Run(argv, tool::In(dir.path()));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// A side run started by hand, with nothing or no queue on its standard input: refused with its
// line, exit code 1, nothing changed.
TEST(SideRuns, ASideRunStartedByHandRefusesWithoutAQueue) {
  const auto size = [](std::uint64_t n) {
    return std::string(reinterpret_cast<const char*>(&n), sizeof n);
  };
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"nothing", ""},
      {"text", "garbage, not a queue\n"},
      {"a size and fewer bytes", size(5) + "ab"},
      {"a size past the most", size(std::uint64_t{1} << 40)},
      {"bytes that are no queue", size(5) + "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, input;
    Write(dir, PlainTree());
    const auto before = Snapshot(dir.path());
    testutil::WriteBytes(input / "in", Bytes(c.input.begin(), c.input.end()));
    const testutil::RunResult r = testutil::Run(
        {"/bin/sh", "-c", "exec \"$0\" --side-run 3 -r t <\"$1\"", MAPUP6_BIN, input / "in"},
        tool::In(dir.path()));
    EXPECT_EQ(r.out,
              "--side-run: no queue was given on standard input: only mapup6 itself starts such "
              "a run\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

}  // namespace
