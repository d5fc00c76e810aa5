// A kill at every system call of a small batch, one run for each, through strace's fault
// injection, for each kind of run (the conversion of the batch, and the restore of the batch
// the tool converted): whatever call the tool was about to make, every map is whole, and a
// second run of either kind finishes every map its own way and leaves nothing over. And the
// user's requests to stop (SIGINT, SIGTERM, SIGHUP) at every call: the run stops cleanly, with
// nothing left behind and a line for each map it converted or restored.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run.h"
#include "support/batch.h"
#include "support/programs.h"
#include "support/tool.h"

namespace {

using namespace batch;
using testutil::Snapshot;

// A system call of the run: its name and which of the calls of that name it is (1 = first).
using CallPoint = std::pair<std::string, int>;

// The tracer's command line: strace, with the tool's address layout fixed where the machine
// allows it. The sanitizer's start reads the process's address layout into a buffer that grows
// when the text does not fit, so with the layout random its calls vary from run to run, and a
// call counted in the recorded run may never come in another.
std::vector<std::string> Tracer(const std::string& strace) {
  const std::string setarch = programs::Find("setarch");
  if (setarch.empty() || testutil::Run({setarch, "-R", "/bin/true"}).exitCode != 0) return {strace};
  return {setarch, "-R", strace};
}

testutil::RunResult RunTraced(const std::vector<std::string>& tracer, const TempDir& dir,
                              const std::vector<std::string>& options,
                              const std::vector<std::string>& args = {"*"}) {
  std::vector<std::string> argv = tracer;
  argv.push_back("-qq");
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"--", MAPUP6_BIN});
  argv.insert(argv.end(), args.begin(), args.end());
  testutil::RunOptions run;
  run.cwd = dir.path();
  run.env["DEBUG"] = std::nullopt;
  run.env["ASAN_OPTIONS"] = programs::AsanOptionsUnderTracer();
  return testutil::Run(argv, run);
}

// The tracer, or a reason to skip the sweeps.
std::vector<std::string> TracerOrSkip(std::string& skip) {
  const std::string strace = programs::Find("strace");
  if (strace.empty()) {
    skip = "strace is not installed: not tested";
    return {};
  }
  if (!programs::CanTrace(strace)) {
    skip = "strace may not trace a program here: not tested";
    return {};
  }
  std::vector<std::string> tracer = Tracer(strace);
#ifdef MAPUP6_SANITIZED
  if (tracer.size() == 1)
    skip = "the address layout cannot be fixed here, and the sanitizer's calls follow it";
#endif
  return tracer;
}

// The tracer for the sweeps of requests to stop, or a reason to skip them. ThreadSanitizer runs
// a caught signal's handler only at the tool's next call into the C library, so a request
// would take effect a call later than the one it came at, and the sweeps judge just that.
std::vector<std::string> RequestTracerOrSkip(std::string& skip) {
  std::vector<std::string> tracer = TracerOrSkip(skip);
#ifdef MAPUP6_TSAN
  skip = "ThreadSanitizer holds a request to stop back until the tool's next library call";
#endif
  return tracer;
}

// How many calls of each name a process made.
using CallCounts = std::map<std::string, int>;

// The calls in strace's log, in order: with `followed`, the log of every process, each line
// after its process id, and a call is the Nth of its name in any of them (strace counts each
// process's calls apart), once. Where asked, each process's counts, in the order the processes
// first come in the log.
std::vector<CallPoint> CallsIn(const std::string& log, bool followed,
                               std::vector<CallCounts>* processes = nullptr) {
  std::vector<CallPoint> calls;
  std::map<std::string, CallCounts> seen;  // by process
  std::vector<std::string> order;
  CallCounts most;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::string process;
    if (followed) {
      const std::size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      process = line.substr(0, space);
      line.erase(0, line.find_first_not_of(' ', space));  // aligned to the widest id
    }
    const std::size_t paren = line.find('(');
    if (paren == std::string::npos || line.rfind("---", 0) == 0 || line.rfind("<...", 0) == 0)
      continue;
    const std::string name = line.substr(0, paren);
    if (name == "execve") continue;  // strace starts the tool with it, before any injection
    // The hand-over between the run's two threads: how often it waits depends on which of
    // them gets there first, so its calls cannot be counted off.
    if (name == "futex") continue;
    if (!seen.count(process)) order.push_back(process);
    const int nth = ++seen[process][name];
    if (nth > most[name]) calls.emplace_back(name, most[name] = nth);
  }
  if (processes)
    for (const std::string& process : order) processes->push_back(seen[process]);
  return calls;
}

// A kind of run swept: where it finds every map and where it leaves each map it does, its
// switches, the line of a map done, and its last line after a request to stop.
struct Kind {
  const char* name;
  State before, done;
  // Whether a restore, too, finishes what a kill of this kind leaves: a conversion's part of a
  // new file beside its untouched original is the conversion's to remove.
  bool restoreFinishes;
  std::vector<std::string> switches;  // before the names
  std::string (*line)(const std::string& name);
  std::string interrupted;
};

const Kind kConversion = {
    "Conversion",
    State::kOriginal,
    State::kConverted,
    false,
    {},
    [](const std::string& name) { return name + ".MAP => " + name + ".MAP OK.\n"; },
    "Interrupted: the maps above are converted, the rest are as they were\n"};
const Kind kRestore = {
    "Restore",
    State::kConverted,
    State::kOriginal,
    true,
    {"--restore"},
    [](const std::string& name) { return name + ".MAP restored from " + name + ".MA5\n"; },
    "Interrupted: the maps above are restored, the rest are as they were\n"};

// A kind is named by its name where a test reports its parameter.
void PrintTo(const Kind& kind, std::ostream* os) {
  *os << kind.name;
}

/// The arguments of a run of `kind`: its switches, then `args`.
std::vector<std::string> ArgsOf(const Kind& kind, std::vector<std::string> args = {"*"}) {
  args.insert(args.begin(), kind.switches.begin(), kind.switches.end());
  return args;
}

/// True when a run of `kind` in `dir` ends well with every map of the batch as that kind leaves
/// it, and nothing else there.
bool FinishedBy(const Kind& kind, const TempDir& dir, const std::vector<Map>& batch) {
  const tool::Outcome again = tool::Run(dir.path(), ArgsOf(kind));
  const Files after = Snapshot(dir.path());
  const std::size_t each = kind.done == State::kConverted ? 2 : 1;
  bool done = again.exitCode == 0 && after.size() == each * batch.size();
  for (const Map& m : batch) done = done && Locate(after, m) == kind.done;
  EXPECT_TRUE(done) << kind.name << " after it, exit " << again.exitCode << ": " << again.out;
  return done;
}

class KillSweep : public testing::TestWithParam<Kind> {
 protected:
  /// The batch in `dir` as the swept run finds it: the originals, converted by the tool first
  /// for a restore.
  static void Prepare(const TempDir& dir, const std::vector<Map>& batch) {
    WriteBatch(dir, batch);
    if (GetParam().before != State::kOriginal) {
      const tool::Outcome converted = tool::Run(dir.path(), {"*"});
      EXPECT_EQ(converted.exitCode, 0) << converted.out;
    }
  }

  /// Runs the swept kind in `dir` under the tracer with `options`, after its switches `args`.
  static testutil::RunResult RunSwept(const std::vector<std::string>& tracer, const TempDir& dir,
                                      const std::vector<std::string>& options,
                                      const std::vector<std::string>& args = {"*"}) {
    return RunTraced(tracer, dir, options, ArgsOf(GetParam(), args));
  }

  // Every system call of a whole run over the batch, in order.
  static std::vector<CallPoint> RecordCalls(const std::vector<std::string>& tracer,
                                            const std::vector<Map>& batch) {
    TempDir dir, logDir;
    Prepare(dir, batch);
    const std::string log = logDir / "calls";
    EXPECT_EQ(RunSwept(tracer, dir, {"-o", log}).exitCode, 0);
    return CallsIn(log, false);
  }

  // After a request to stop: the run ended by its signal with its last line, or ran to its end;
  // every map done or as it was, nothing of the run beside it, and a line for each map it did
  // and for no other. The maps whose line and state disagree are counted.
  static int JudgeStopped(const TempDir& dir, const std::vector<Map>& batch,
                          const testutil::RunResult& r, int signal, int& stopped) {
    const Kind& kind = GetParam();
    const std::string& last = kind.interrupted;
    const bool byItsSignal = r.exitCode == 128 + signal;
    stopped += byItsSignal;
    EXPECT_TRUE(byItsSignal || r.exitCode == 0) << r.exitCode << r.err;
    // Stopped before it could catch the request, in the program's start, it printed nothing.
    if (byItsSignal && !r.out.empty()) {
      EXPECT_TRUE(r.out.size() >= last.size() &&
                  r.out.compare(r.out.size() - last.size(), last.size(), last) == 0)
          << r.out;
    }
    const Files files = Snapshot(dir.path());
    int disagree = 0;
    std::size_t expected = 0;
    for (const Map& m : batch) {
      const State state = Locate(files, m);
      EXPECT_TRUE(state == kind.done || state == kind.before) << m.name;
      const bool ok = r.out.find(kind.line(m.name)) != std::string::npos;
      const bool done = state == kind.done;
      disagree += ok != done;
      EXPECT_EQ(ok, done) << m.name << ": " << r.out;
      expected += state == State::kConverted ? 2 : 1;
    }
    EXPECT_EQ(files.size(), expected) << "files left behind";  // no MU~ or MR~, no lone MA5
    return disagree;
  }
};

TEST_P(KillSweep, KilledAtEverySystemCallASecondRunFinishesEveryMap) {
  std::string skip;
  const std::vector<std::string> tracer = TracerOrSkip(skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  const std::vector<Map> batch = MakeBatch(0, 3);
  const std::vector<CallPoint> calls = RecordCalls(tracer, batch);
  ASSERT_FALSE(calls.empty());
  std::map<State, int> seen;
  int killed = 0, converted = 0, restored = 0;
  for (const auto& [name, nth] : calls) {
    SCOPED_TRACE("killed at " + name + " #" + std::to_string(nth));
    TempDir dir, copy;
    Prepare(dir, batch);
    const std::string when = name + ":signal=SIGKILL:when=" + std::to_string(nth);
    const testutil::RunResult r =
        RunSwept(tracer, dir, {"-o", "/dev/null", "-e", "trace=" + name, "-e", "inject=" + when});
    killed += r.exitCode == testutil::kKilledExitCode;
    EXPECT_EQ(r.exitCode, testutil::kKilledExitCode) << r.err;  // the kill came at that call
    const Files files = Snapshot(dir.path());
    for (const Map& m : batch) {
      const State state = Locate(files, m);
      ++seen[state];
      EXPECT_NE(state, State::kLost) << m.name;
    }
    // A second conversion finishes what the kill left, and so does a restore, on a copy of
    // its own (hard links, modes and times kept), where it finishes it too.
    if (GetParam().restoreFinishes) {
      ASSERT_EQ(testutil::Run({programs::Find("cp"), "-a", dir / ".", copy.path()}).exitCode, 0);
      restored += FinishedBy(kRestore, copy, batch);
    }
    converted += FinishedBy(kConversion, dir, batch);
  }
  std::printf(
      "[ figures  ] %s: %zu kill points, %d killed there; maps seen original %d, converted %d, "
      "between renames %d, set aside %d, set aside beside the original %d, lost %d; a second "
      "conversion finished every map after %d",
      GetParam().name, calls.size(), killed, seen[State::kOriginal], seen[State::kConverted],
      seen[State::kBetweenRenames], seen[State::kSetAside], seen[State::kSetAsideBeside],
      seen[State::kLost], converted);
  if (GetParam().restoreFinishes) std::printf(", a second restore after %d", restored);
  std::printf("\n");
}

TEST_P(KillSweep, ARequestToStopAtEverySystemCallEndsTheRunCleanly) {
  std::string skip;
  const std::vector<std::string> tracer = RequestTracerOrSkip(skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  const std::vector<Map> batch = MakeBatch(1, 3);
  const std::vector<CallPoint> calls = RecordCalls(tracer, batch);
  ASSERT_FALSE(calls.empty());
  int stopped = 0, disagree = 0;
  for (const auto& [name, nth] : calls) {
    SCOPED_TRACE("SIGINT at " + name + " #" + std::to_string(nth));
    TempDir dir;
    Prepare(dir, batch);
    const std::string when = name + ":signal=SIGINT:when=" + std::to_string(nth);
    const testutil::RunResult r =
        RunSwept(tracer, dir, {"-o", "/dev/null", "-e", "trace=" + name, "-e", "inject=" + when});
    disagree += JudgeStopped(dir, batch, r, SIGINT, stopped);
  }
  // The other requests, a second request while the run cleans up after the first, and a run
  // that goes on past errors, which a request ends as any other, with no summary.
  const struct {
    const char* name;
    std::vector<std::string> injections;
    int signal;  // the one that ends the run
    std::vector<std::string> args;
  } others[] = {
      {"SIGTERM at the first flush", {"fsync:signal=SIGTERM:when=1"}, SIGTERM, {"*"}},
      {"SIGHUP at the first rename", {"renameat2:signal=SIGHUP:when=1"}, SIGHUP, {"*"}},
      {"SIGTERM while the group is dropped after a SIGINT",
       {"fsync:signal=SIGINT:when=1", "unlink:signal=SIGTERM:when=1"},
       SIGINT,
       {"*"}},
      {"SIGINT at the first flush under -k", {"fsync:signal=SIGINT:when=1"}, SIGINT, {"-k", "*"}},
      // The request comes as a flush fails, as on a disk that is going: no map is renamed
      // after it, and the run ends by it, not by the failure.
      {"SIGINT at a flush that fails", {"fsync:error=EIO:signal=SIGINT:when=2"}, SIGINT, {"*"}},
      {"SIGINT at a flush that fails under -k",
       {"fsync:error=EIO:signal=SIGINT:when=2"},
       SIGINT,
       {"-k", "*"}},
  };
  for (const auto& o : others) {
    SCOPED_TRACE(o.name);
    TempDir dir;
    Prepare(dir, batch);
    std::vector<std::string> options = {"-o", "/dev/null"};
    for (const std::string& i : o.injections) options.insert(options.end(), {"-e", "inject=" + i});
    const testutil::RunResult r = RunSwept(tracer, dir, options, o.args);
    EXPECT_EQ(r.exitCode, 128 + o.signal);
    EXPECT_EQ(r.out.find(" failed\n"), std::string::npos) << r.out;
    disagree += JudgeStopped(dir, batch, r, o.signal, stopped);
  }
  std::printf(
      "[ figures  ] %s: %zu points of SIGINT and %zu of others: %d runs stopped by it, "
      "%d maps whose line and state disagree\n",
      GetParam().name, calls.size(), std::size(others), stopped, disagree);
}

// A request to stop at a flush of the group is taken before the next one: on a disk that
// answers slowly, each further flush could keep the user waiting. What strace saw of the
// flushes, in order, shows none after the signal.
TEST_P(KillSweep, ARequestDuringTheFlushesBeginsNoFurtherFlush) {
  std::string skip;
  const std::vector<std::string> tracer = RequestTracerOrSkip(skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  const std::vector<Map> batch = MakeBatch(0, 3);
  for (const int nth : {1, 2}) {
    SCOPED_TRACE("SIGINT at flush #" + std::to_string(nth));
    TempDir dir, logDir;
    Prepare(dir, batch);
    const std::string log = logDir / "flushes";
    const testutil::RunResult r =
        RunSwept(tracer, dir,
                 {"-o", log, "-e", "trace=fsync", "-e",
                  "inject=fsync:signal=SIGINT:when=" + std::to_string(nth)});
    EXPECT_EQ(r.exitCode, 128 + SIGINT) << r.out << r.err;
    int before = 0, after = 0;
    bool signalled = false;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.find("--- SIGINT") != std::string::npos) signalled = true;
      if (line.find("fsync(") != std::string::npos) ++(signalled ? after : before);
    }
    EXPECT_TRUE(signalled);
    EXPECT_EQ(before, nth);
    EXPECT_EQ(after, 0) << "flushes made after the request";
    int stopped = 0;
    EXPECT_EQ(JudgeStopped(dir, batch, r, SIGINT, stopped), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KillSweep, testing::Values(kConversion, kRestore),
                         [](const testing::TestParamInfo<Kind>& kind) { return kind.param.name; });

// --- Folders side by side -----------------------------------------------------------------------
//
// A tree of three folders, of one, two and three maps, done with -j 3: a side run per folder.
// strace follows either the starting run alone or every run (-f); then an injection at the Nth
// call of a name comes in each followed process that makes that many calls of it, so that a
// point past what the smaller folders' runs make reaches the larger folders' runs alone, and one
// past what the side runs make reaches the starting run alone.

const std::vector<std::string> kTreeArgs = {"-j", "3", "-r", "."};

std::string OkLine(const Map& m) {
  return "./" + m.name + ".MAP => ./" + m.name + ".MAP OK.\n";
}

// The strace switches of an injection of `what` at the Nth call `name`, in the followed runs.
std::vector<std::string> Injection(bool followed, const std::string& name, const std::string& what,
                                   const std::string& when) {
  std::vector<std::string> options = {"-o", "/dev/null",
                                      "-e", "trace=" + name,
                                      "-e", "inject=" + name + ":" + what + ":when=" + when};
  if (followed) options.insert(options.begin(), "-f");
  return options;
}

// Every call of a whole run over the tree: of the starting run, or of any run; and where asked,
// each run's counts: the starting run's, then its side runs' in the order it started them.
std::vector<CallPoint> RecordTreeCalls(const std::vector<std::string>& tracer,
                                       const std::vector<Map>& tree, bool followed,
                                       std::vector<CallCounts>* runs = nullptr) {
  TempDir dir, logDir;
  WriteTree(dir.path(), tree);
  const std::string log = logDir / "calls";
  std::vector<std::string> options = {"-o", log};
  if (followed) options.insert(options.begin(), "-f");
  EXPECT_EQ(RunTraced(tracer, dir, options, kTreeArgs).exitCode, 0);
  return CallsIn(log, followed, runs);
}

// The lines of `out` that are not true of the tree as it is, counted: a map's line for a map
// not converted, twice, or out of the queue's order; and after an error, a last line saying
// that the maps of the folders after the last error's were left as they were while one of them
// was converted without a line (or, when it says so of all of them, converted at all).
int UntrueLines(const std::string& out, const Files& files, const std::vector<Map>& tree) {
  int untrue = 0;
  std::size_t last = 0;
  for (const Map& m : tree) {
    const std::size_t at = out.find(OkLine(m));
    if (at == std::string::npos) continue;
    const bool ok = Locate(files, m) == State::kConverted &&
                    out.find(OkLine(m), at + 1) == std::string::npos && at >= last;
    EXPECT_TRUE(ok) << m.name << "'s line:\n" << out;
    untrue += !ok;
    last = at;
  }
  const bool all = out.find(mapup6::kStoppedLine) != std::string::npos;
  const bool unprinted = out.find(mapup6::kStoppedBesideLine) != std::string::npos;
  // The error's folder: the one named on the last line that is neither the banner nor the line
  // of a map done.
  char failed = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t named = line.find("./");
    if (line.rfind(tool::kBanner, 0) != 0 && line.find(" OK.") == std::string::npos &&
        named != std::string::npos && named + 3 < line.size() && line[named + 3] == '/')
      failed = line[named + 2];
  }
  if (failed == 0 || (!all && !unprinted)) return untrue;
  for (const Map& m : tree) {
    if (m.name[0] <= failed || Locate(files, m) != State::kConverted) continue;
    const bool ok = unprinted && out.find("./" + m.name + ".MAP") != std::string::npos;
    EXPECT_TRUE(ok) << m.name << " converted after the error in folder " << failed << ":\n" << out;
    untrue += !ok;
  }
  return untrue;
}

// A second run of the tree with -j 1, and one with -j 3, each on a copy of its own: each ends
// well with every map converted and nothing else left, and they print the same.
bool TreeFinished(const TempDir& dir, const std::vector<Map>& tree) {
  std::vector<tool::Outcome> outcomes;
  for (const char* jobs : {"1", "3"}) {
    TempDir copy;
    EXPECT_EQ(testutil::Run({programs::Find("cp"), "-a", dir / ".", copy.path()}).exitCode, 0);
    outcomes.push_back(tool::Run(copy.path(), {"-j", jobs, "-r", "."}));
    const Files files = Snapshot(copy.path());
    bool done = outcomes.back().exitCode == 0 && files.size() == 2 * tree.size();
    for (const Map& m : tree) done = done && Locate(files, m) == State::kConverted;
    EXPECT_TRUE(done) << "-j " << jobs << " after it, exit " << outcomes.back().exitCode << ":\n"
                      << outcomes.back().out;
    if (!done) return false;
  }
  EXPECT_EQ(outcomes[0].out, outcomes[1].out) << "-j 1 and -j 3 print differently";
  return outcomes[0].out == outcomes[1].out;
}

// What a sweep over the tree saw.
struct TreeFigures {
  std::size_t points = 0;
  int starterEnded = 0, sideRunEnded = 0, untrue = 0, finished = 0;
  std::map<State, int> seen = {{State::kOriginal, 0},
                               {State::kConverted, 0},
                               {State::kBetweenRenames, 0},
                               {State::kLost, 0}};

  void Print(const char* sweep, const char* who) const {
    std::printf(
        "[ figures  ] %s, %s: %zu points; the run ended by it %d times, at a side run's "
        "unexpected end %d; maps seen original %d, converted %d, between renames %d, lost %d; %d "
        "untrue "
        "lines; second runs (-j 1 and -j 3) finished every map after %d\n",
        sweep, who, points, starterEnded, sideRunEnded, seen.at(State::kOriginal),
        seen.at(State::kConverted), seen.at(State::kBetweenRenames), seen.at(State::kLost), untrue,
        finished);
  }
};

// The tree after a run cut off by a fault: every map where a second run finishes it (and all
// converted when the run ended well), every line true, and second runs on copies finish it.
void JudgeTreeRun(const testutil::RunResult& r, const TempDir& dir, const std::vector<Map>& tree,
                  TreeFigures& figures) {
  const Files files = Snapshot(dir.path());
  for (const Map& m : tree) {
    const State state = Locate(files, m);
    ++figures.seen[state];
    EXPECT_NE(state, State::kLost) << m.name;
    EXPECT_TRUE(r.exitCode != 0 || state == State::kConverted) << m.name << ": the run ended well";
  }
  figures.untrue += UntrueLines(r.out, files, tree);
  figures.finished += TreeFinished(dir, tree);
}

// The line of the starting run when a side run ended without its report.
std::string EndedUnexpectedly(int code) {
  return "ended unexpectedly (exit code " + std::to_string(code) + "): run again to finish it\n";
}

TEST(SideRunSweep, KilledAtEverySystemCallOfAnyRunASecondRunFinishesEveryMap) {
  std::string skip;
  const std::vector<std::string> tracer = TracerOrSkip(skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  const std::vector<Map> tree = MakeTree();
  for (const bool followed : {false, true}) {
    const char* who = followed ? "every run" : "the starting run";
    SCOPED_TRACE(who);
    std::vector<CallCounts> runs;
    const std::vector<CallPoint> calls = RecordTreeCalls(tracer, tree, followed, &runs);
    ASSERT_FALSE(calls.empty());
    ASSERT_EQ(runs.size(), followed ? 4u : 1u);
    TreeFigures figures;
    figures.points = calls.size();
    for (const auto& [name, nth] : calls) {
      SCOPED_TRACE("killed at " + name + " #" + std::to_string(nth));
      TempDir dir;
      WriteTree(dir.path(), tree);
      const testutil::RunResult r = RunTraced(
          tracer, dir, Injection(followed, name, "signal=SIGKILL", std::to_string(nth)), kTreeArgs);
      // Killed there; or a side run was, and the run ended at that as at an error; or this run
      // made fewer such calls than the one recorded (how often it reads a side run's pipe
      // depends on how much is in it).
      const bool sideRun =
          r.exitCode == 1 && r.out.find(EndedUnexpectedly(137)) != std::string::npos;
      EXPECT_TRUE(r.exitCode == testutil::kKilledExitCode || sideRun || r.exitCode == 0)
          << r.exitCode << "\n"
          << r.out << r.err;
      figures.starterEnded += r.exitCode == testutil::kKilledExitCode;
      figures.sideRunEnded += sideRun;
      JudgeTreeRun(r, dir, tree, figures);
    }
    figures.Print("SIGKILL", who);
  }
}

// A request to stop: SIGTERM to the starting run alone at each of its calls, and SIGINT to
// every run that reaches the call. The run ends by its request with its last line once, a line
// for each map converted and for no other, nothing left beside them; or, when a side run met
// SIGINT before it could catch it, as at that run's unexpected end.
TEST(SideRunSweep, ARequestToStopAtEverySystemCallOfAnyRunEndsTheRunCleanly) {
  std::string skip;
  const std::vector<std::string> tracer = RequestTracerOrSkip(skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  const std::vector<Map> tree = MakeTree();
  const std::string& last = kConversion.interrupted;
  for (const bool followed : {false, true}) {
    const int signal = followed ? SIGINT : SIGTERM;
    const char* who = followed ? "SIGINT to every run" : "SIGTERM to the starting run";
    SCOPED_TRACE(who);
    const std::vector<CallPoint> calls = RecordTreeCalls(tracer, tree, followed);
    ASSERT_FALSE(calls.empty());
    TreeFigures figures;
    figures.points = calls.size();
    for (const auto& [name, nth] : calls) {
      SCOPED_TRACE(std::string(who) + " at " + name + " #" + std::to_string(nth));
      TempDir dir;
      WriteTree(dir.path(), tree);
      const std::string what = std::string("signal=") + (followed ? "SIGINT" : "SIGTERM");
      const testutil::RunResult r =
          RunTraced(tracer, dir, Injection(followed, name, what, std::to_string(nth)), kTreeArgs);
      const bool byIt = r.exitCode == 128 + signal;
      const bool sideRun =
          r.exitCode == 1 && r.out.find(EndedUnexpectedly(128 + signal)) != std::string::npos;
      EXPECT_TRUE(byIt || sideRun || r.exitCode == 0) << r.exitCode << "\n" << r.out << r.err;
      figures.starterEnded += byIt;
      figures.sideRunEnded += sideRun;
      // The last line once, and last; where the run ended by the request, always, unless it
      // was stopped in the program's start, before it could catch the request, with nothing
      // printed.
      const std::size_t at = r.out.find(last);
      EXPECT_TRUE(at == std::string::npos ? !byIt || r.out.empty()
                                          : at + last.size() == r.out.size())
          << r.out;
      const Files files = Snapshot(dir.path());
      std::size_t expected = 0;
      for (const Map& m : tree) {
        const State state = Locate(files, m);
        EXPECT_TRUE(state == State::kConverted || state == State::kOriginal) << m.name;
        const bool printed = r.out.find(OkLine(m)) != std::string::npos;
        EXPECT_EQ(printed, state == State::kConverted) << m.name << ":\n" << r.out;
        figures.untrue += printed != (state == State::kConverted);
        expected += state == State::kConverted ? 2 : 1;
      }
      EXPECT_EQ(files.size(), expected) << "files left behind";
      JudgeTreeRun(r, dir, tree, figures);
    }
    figures.Print("request to stop", who);
  }
}

// A disk that fails under the side runs: each side run's Nth call of a name that reaches the
// disk fails with EIO, once or from then on, at the points the starting run does not reach (its
// own search of the folders is the one run's, swept by the failure points of the seam). The
// run says so: it ends well only with every map converted, and else with a line of the error;
// every line true, no map lost, and a second run finishes every map.
TEST(SideRunSweep, AFailingDiskUnderTheSideRunsIsToldTrulyAndASecondRunFinishes) {
  std::string skip;
  const std::vector<std::string> tracer = TracerOrSkip(skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  const std::vector<Map> tree = MakeTree();
  // Not close: strace's failure skips the call, and leaves open a descriptor that the system
  // closes even when it answers with an error.
  const std::set<std::string> disk = {
      "openat", "newfstatat", "getdents64",      "flock",     "read",     "write", "fchown",
      "fchmod", "fsync",      "sync_file_range", "renameat2", "unlinkat", "linkat"};
  std::vector<CallCounts> runs;
  std::vector<CallPoint> calls;
  for (const CallPoint& call : RecordTreeCalls(tracer, tree, true, &runs))
    if (disk.count(call.first) && runs.at(0)[call.first] < call.second) calls.push_back(call);
  ASSERT_FALSE(calls.empty());
  for (const bool onward : {false, true}) {
    const char* who = onward ? "failing from then on" : "failing once";
    SCOPED_TRACE(who);
    TreeFigures figures;
    figures.points = calls.size();
    for (const auto& [name, nth] : calls) {
      SCOPED_TRACE(name + " #" + std::to_string(nth) + " failing");
      TempDir dir;
      WriteTree(dir.path(), tree);
      const std::string when = std::to_string(nth) + (onward ? "+" : "");
      const testutil::RunResult r =
          RunTraced(tracer, dir, Injection(true, name, "error=EIO", when), kTreeArgs);
      EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << "\n" << r.out << r.err;
      if (r.exitCode != 0) {
        // A line beside the banner and the maps' lines tells of the error; on the console, or
        // where the console itself failed, on standard error.
        std::string told = r.err;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
          if (line.rfind(tool::kBanner, 0) != 0 && line.find(" OK.") == std::string::npos)
            told += line;
        EXPECT_FALSE(told.empty()) << "ended by an error it did not tell:\n" << r.out;
      }
      figures.starterEnded += r.exitCode == 1;
      figures.sideRunEnded += r.out.find(EndedUnexpectedly(1)) != std::string::npos;
      JudgeTreeRun(r, dir, tree, figures);
    }
    figures.Print("EIO", who);
  }
}

}  // namespace
