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
#include <string>
#include <utility>
#include <vector>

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
    std::vector<CallPoint> calls;
    std::map<std::string, int> seen;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      const std::size_t paren = line.find('(');
      if (paren == std::string::npos || line.rfind("---", 0) == 0) continue;
      const std::string name = line.substr(0, paren);
      if (name == "execve") continue;  // strace starts the tool with it, before any injection
      // The hand-over between the run's two threads: how often it waits depends on which of
      // them gets there first, so its calls cannot be counted off.
      if (name == "futex") continue;
      calls.emplace_back(name, ++seen[name]);
    }
    return calls;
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

}  // namespace
