// Fault sweeps with the real binary: maps cut short and runs killed at many moments. Whatever
// happens, every map is whole under its own name or under its backup name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "mapgen.h"
#include "mapup6.h"
#include "support/batch.h"
#include "support/tool.h"

namespace {

using namespace batch;
using testutil::Snapshot;

const std::string kOverflow = "src\\iob (14): Read buffer overflow\n";

TEST(FaultSweep, EveryCutMapIsAReadOverflowThatChangesNothing) {
  struct Source {
    const char* name;
    Bytes image;
    std::size_t dense, samples;
  };
  const Source sources[] = {
      {"worked example, every length", mapgen::WorkedExample().Image(), 650, 0},
      {"maximal map, sampled", mapgen::MaximalMap().Image(), 200, 150},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    const std::vector<std::size_t> lengths = CutLengths(s.image.size(), s.dense, s.samples);
    for (std::size_t length : lengths) {
      SCOPED_TRACE(length);
      testutil::WriteBytes(dir / "CUT.MAP", Bytes(s.image.begin(), s.image.begin() + length));
      const Files before = Snapshot(dir.path());
      const tool::Outcome r = tool::Run(dir.path(), {"CUT.MAP"});
      ASSERT_EQ(r.exitCode, 1);
      ASSERT_EQ(r.out, "CUT.MAP " + kOverflow);
      ASSERT_EQ(Snapshot(dir.path()), before);
    }
    std::printf("[ figures  ] %s: %zu lengths cut, 0 maps changed\n", s.name, lengths.size());
  }
}

// Runs the tool over every map in the folder; the run is killed after `killAfter`.
testutil::RunResult RunBatch(const TempDir& dir,
                             std::optional<std::chrono::microseconds> killAfter = {}) {
  testutil::RunOptions options;
  options.cwd = dir.path();
  options.env["DEBUG"] = std::nullopt;
  options.killAfter = killAfter;
  return testutil::Run({MAPUP6_BIN, "*"}, options);
}

// The median time of a whole run over the batch.
std::chrono::microseconds TimeOneRun(const std::vector<Map>& batch) {
  std::vector<std::chrono::microseconds> times;
  for (int i = 0; i < 3; ++i) {
    TempDir dir;
    WriteBatch(dir, batch);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunBatch(dir).exitCode, 0);
    times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times[1];
}

// A second run over the folder finishes every map whose leftover it does not name; it stops
// only at a temporary file that is in the way, which it has named, and loses nothing.
void ExpectSecondRunFinishes(const TempDir& dir, const std::vector<Map>& batch) {
  const tool::Outcome again = tool::Run(dir.path(), {"*"});
  const Files files = Snapshot(dir.path());
  const bool stoppedAtLeftover =
      again.exitCode == 1 &&
      again.out.ends_with("src\\mapup6 (795): MU~ file of an interrupted run is in the way\n");
  EXPECT_TRUE(again.exitCode == 0 || stoppedAtLeftover) << again.out;
  for (const Map& m : batch) {
    const bool named =
        again.out.find(m.name + ".MU~ left by an interrupted run\n") != std::string::npos;
    const State state = Locate(files, m);
    EXPECT_NE(state, State::kLost) << m.name;
    EXPECT_TRUE(named || stoppedAtLeftover || state == State::kConverted) << m.name << again.out;
  }
}

TEST(FaultSweep, KilledAtAnyMomentEveryMapIsWholeAndASecondRunFinishes) {
  const std::vector<Map> batch = MakeBatch(3, 9);
  const auto full = TimeOneRun(batch);
  constexpr int kKills = 240;
  std::map<State, int> seen;
  int interrupted = 0;
  for (int k = 0; k < kKills; ++k) {
    TempDir dir;
    WriteBatch(dir, batch);
    const testutil::RunResult r = RunBatch(dir, full * 11 / 10 * k / kKills);
    interrupted += r.exitCode == testutil::kKilledExitCode;
    const Files files = Snapshot(dir.path());
    for (const Map& m : batch) {
      const State state = Locate(files, m);
      ++seen[state];
      ASSERT_NE(state, State::kLost) << m.name << " after a kill at " << k << "/" << kKills;
    }
    ExpectSecondRunFinishes(dir, batch);
  }
  EXPECT_GT(interrupted, kKills / 4);  // the kills landed inside the run, not after it
  std::printf(
      "[ figures  ] %d kills over a %lld us run, %d inside it; maps seen original %d, "
      "converted %d, between renames %d, lost %d\n",
      kKills, static_cast<long long>(full.count()), interrupted, seen[State::kOriginal],
      seen[State::kConverted], seen[State::kBetweenRenames], seen[State::kLost]);
}

}  // namespace
