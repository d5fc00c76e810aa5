// A kill at every system call of a small batch, one run for each, through strace's fault
// injection: whatever call the tool was about to make, every map is whole, and a second run
// converts every map and leaves nothing over. And the user's requests to stop (SIGINT, SIGTERM,
// SIGHUP) at every call: the run stops cleanly, with nothing left behind and a line for each
// map it converted.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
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

// Every system call of a whole run over the batch, in order.
std::vector<CallPoint> RecordCalls(const std::vector<std::string>& tracer,
                                   const std::vector<Map>& batch) {
  TempDir dir, logDir;
  WriteBatch(dir, batch);
  const std::string log = logDir / "calls";
  EXPECT_EQ(RunTraced(tracer, dir, {"-o", log}).exitCode, 0);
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

TEST(KillSweep, KilledAtEverySystemCallASecondRunFinishesEveryMap) {
  std::string skip;
  const std::vector<std::string> tracer = TracerOrSkip(skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  const std::vector<Map> batch = MakeBatch(0, 3);
  const std::vector<CallPoint> calls = RecordCalls(tracer, batch);
  ASSERT_FALSE(calls.empty());
  std::map<State, int> seen;
  int killed = 0, finished = 0;
  for (const auto& [name, nth] : calls) {
    SCOPED_TRACE("killed at " + name + " #" + std::to_string(nth));
    TempDir dir;
    WriteBatch(dir, batch);
    const std::string when = name + ":signal=SIGKILL:when=" + std::to_string(nth);
    const testutil::RunResult r =
        RunTraced(tracer, dir, {"-o", "/dev/null", "-e", "trace=" + name, "-e", "inject=" + when});
    killed += r.exitCode == testutil::kKilledExitCode;
    EXPECT_EQ(r.exitCode, testutil::kKilledExitCode) << r.err;  // the kill came at that call
    const Files files = Snapshot(dir.path());
    for (const Map& m : batch) {
      const State state = Locate(files, m);
      ++seen[state];
      EXPECT_NE(state, State::kLost) << m.name;
    }
    const tool::Outcome again = tool::Run(dir.path(), {"*"});
    const Files after = Snapshot(dir.path());
    bool done = again.exitCode == 0 && after.size() == 2 * batch.size();
    for (const Map& m : batch) done = done && Locate(after, m) == State::kConverted;
    EXPECT_TRUE(done) << "exit " << again.exitCode << ": " << again.out;
    finished += done;
  }
  std::printf(
      "[ figures  ] %zu kill points, %d killed there; maps seen original %d, converted %d, "
      "between renames %d, lost %d; a second run finished every map after %d\n",
      calls.size(), killed, seen[State::kOriginal], seen[State::kConverted],
      seen[State::kBetweenRenames], seen[State::kLost], finished);
}

const std::string kInterrupted =
    "Interrupted: the maps above are converted, the rest are as they were\n";

// After a request to stop: the run ended by its signal with its last line, or ran to its end;
// every map converted or as it was, nothing of the run beside it, and a line for each map it
// converted and for no other. The maps whose line and state disagree are counted.
int JudgeStopped(const TempDir& dir, const std::vector<Map>& batch, const testutil::RunResult& r,
                 int signal, int& stopped) {
  const bool byItsSignal = r.exitCode == 128 + signal;
  stopped += byItsSignal;
  EXPECT_TRUE(byItsSignal || r.exitCode == 0) << r.exitCode << r.err;
  // Stopped before it could catch the request, in the program's start, it printed nothing.
  if (byItsSignal && !r.out.empty()) {
    EXPECT_TRUE(
        r.out.size() >= kInterrupted.size() &&
        r.out.compare(r.out.size() - kInterrupted.size(), kInterrupted.size(), kInterrupted) == 0)
        << r.out;
  }
  const Files files = Snapshot(dir.path());
  int disagree = 0;
  std::size_t expected = 0;
  for (const Map& m : batch) {
    const State state = Locate(files, m);
    EXPECT_TRUE(state == State::kConverted || state == State::kOriginal) << m.name;
    const bool ok = r.out.find(m.name + ".MAP => " + m.name + ".MAP OK.\n") != std::string::npos;
    const bool converted = state == State::kConverted;
    disagree += ok != converted;
    EXPECT_EQ(ok, converted) << m.name << ": " << r.out;
    expected += converted ? 2 : 1;
  }
  EXPECT_EQ(files.size(), expected) << "files left behind";  // no MU~, no lone MA5
  return disagree;
}

TEST(KillSweep, ARequestToStopAtEverySystemCallEndsTheRunCleanly) {
  std::string skip;
  const std::vector<std::string> tracer = TracerOrSkip(skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  const std::vector<Map> batch = MakeBatch(1, 3);
  const std::vector<CallPoint> calls = RecordCalls(tracer, batch);
  ASSERT_FALSE(calls.empty());
  int stopped = 0, disagree = 0;
  for (const auto& [name, nth] : calls) {
    SCOPED_TRACE("SIGINT at " + name + " #" + std::to_string(nth));
    TempDir dir;
    WriteBatch(dir, batch);
    const std::string when = name + ":signal=SIGINT:when=" + std::to_string(nth);
    const testutil::RunResult r =
        RunTraced(tracer, dir, {"-o", "/dev/null", "-e", "trace=" + name, "-e", "inject=" + when});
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
    WriteBatch(dir, batch);
    std::vector<std::string> options = {"-o", "/dev/null"};
    for (const std::string& i : o.injections) options.insert(options.end(), {"-e", "inject=" + i});
    const testutil::RunResult r = RunTraced(tracer, dir, options, o.args);
    EXPECT_EQ(r.exitCode, 128 + o.signal);
    EXPECT_EQ(r.out.find(" failed\n"), std::string::npos) << r.out;
    disagree += JudgeStopped(dir, batch, r, o.signal, stopped);
  }
  std::printf(
      "[ figures  ] %zu points of SIGINT and %zu of others: %d runs stopped by it, "
      "%d maps whose line and state disagree\n",
      calls.size(), std::size(others), stopped, disagree);
}

// A request to stop at a flush of the group is taken before the next one: on a disk that
// answers slowly, each further flush could keep the user waiting. What strace saw of the
// flushes, in order, shows none after the signal.
TEST(KillSweep, ARequestDuringTheFlushesBeginsNoFurtherFlush) {
  std::string skip;
  const std::vector<std::string> tracer = TracerOrSkip(skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  const std::vector<Map> batch = MakeBatch(0, 3);
  for (const int nth : {1, 2}) {
    SCOPED_TRACE("SIGINT at flush #" + std::to_string(nth));
    TempDir dir, logDir;
    WriteBatch(dir, batch);
    const std::string log = logDir / "flushes";
    const testutil::RunResult r =
        RunTraced(tracer, dir,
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

}  // namespace
