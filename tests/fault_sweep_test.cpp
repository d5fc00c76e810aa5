// Fault sweeps with the real binary: maps cut short and, on Windows, runs killed at many
// moments. Whatever happens, every map is whole under its own name or under its backup name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mapgen.h"
#include "mapup6.h"
#include "support/batch.h"
#include "support/tool.h"

namespace {

using namespace batch;
using testutil::Snapshot;

const std::string kOverflow =
    "src\\iob (14): Read buffer overflow (the map ends before its records do)\n";

// Where each part of a version-5 image ends: the header, the info block, the sky table and the
// sector, wall and sprite streams.
std::vector<std::size_t> PartEnds(const mapgen::Map5& map) {
  std::size_t at = sizeof(mapup6::HEADER5);
  std::vector<std::size_t> ends = {at};
  at += sizeof(mapup6::INFO5);
  ends.push_back(at);
  at += sizeof(mapup6::sshort) * map.sky.size();
  ends.push_back(at);
  auto stream = [&](const auto& records) {
    for (const auto& r : records) at += sizeof r.base + (r.base.extra > 0 ? sizeof r.ext : 0);
    ends.push_back(at);
  };
  stream(map.sectors);
  stream(map.walls);
  stream(map.sprites);
  return ends;
}

// The cuts that only the tool's reading of the file can show; ConvertTest cuts the image at
// every length in memory. The tool reads the header alone first and the rest only after a
// whole one: the empty file, the header one byte short (no second read), the header alone
// (a second read that finds nothing) and one byte past it. Then a cut inside each part,
// through the tool's whole second read, and the last byte.
std::vector<std::size_t> ToolCuts(const mapgen::Map5& map) {
  const std::vector<std::size_t> ends = PartEnds(map);
  std::vector<std::size_t> cuts = {0, ends[0] - 1, ends[0], ends[0] + 1};
  for (std::size_t i = 1; i < ends.size(); ++i) cuts.push_back((ends[i - 1] + ends[i]) / 2);
  cuts.push_back(ends.back() - 1);
  return cuts;
}

TEST(FaultSweep, EveryCutMapIsAReadOverflowThatChangesNothing) {
  const std::pair<const char*, mapgen::Map5> sources[] = {
      {"worked example", mapgen::WorkedExample()},
      {"maximal map", mapgen::MaximalMap()},
  };
  for (const auto& [name, map] : sources) {
    SCOPED_TRACE(name);
    const Bytes image = map.Image();
    ASSERT_EQ(PartEnds(map).back(), image.size());
    TempDir dir;
    const std::vector<std::size_t> lengths = ToolCuts(map);
    for (std::size_t length : lengths) {
      SCOPED_TRACE(length);
      const auto end = image.begin() + static_cast<std::ptrdiff_t>(length);
      testutil::WriteBytes(dir / "CUT.MAP", Bytes(image.begin(), end));
      const Files before = Snapshot(dir.path());
      const tool::Outcome r = tool::Run(dir.path(), {"CUT.MAP"});
      ASSERT_EQ(r.exitCode, 1);
      ASSERT_EQ(r.out, "CUT.MAP " + kOverflow);
      ASSERT_EQ(Snapshot(dir.path()), before);
    }
    std::printf("[ figures  ] %s: %zu lengths cut, 0 maps changed\n", name, lengths.size());
  }
}

#ifdef _WIN32
// Windows has no tracer to kill the tool at a chosen system call, as the Linux sweep does at
// every one: kills are timed here. On a busy machine a kill may come after the run has ended,
// so the sweep goes on at new moments until enough kills landed inside a run or the tries run
// out; it judges the maps, never the count.

// Runs the tool over every map in the folder; the run is killed after `killAfter`.
testutil::RunResult RunBatch(const TempDir& dir,
                             std::optional<std::chrono::microseconds> killAfter = {}) {
  testutil::RunOptions options;
  options.cwd = dir.path();
  options.env["DEBUG"] = std::nullopt;
  options.killAfter = killAfter;
  return testutil::Run({MAPUP6_BIN, "*"}, options);
}

std::chrono::microseconds Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// The median time of a whole run over the batch.
std::chrono::microseconds TimeOneRun(const std::vector<Map>& batch) {
  std::vector<std::chrono::microseconds> times;
  for (int i = 0; i < 3; ++i) {
    TempDir dir;
    WriteBatch(dir, batch);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunBatch(dir).exitCode, 0);
    times.push_back(Since(start));
  }
  std::sort(times.begin(), times.end());
  return times[1];
}

// The k-th of a sequence of fractions in [0, 1) that spreads evenly however long it runs:
// 0, 1/2, 1/4, 3/4, 1/8...
double Spread(unsigned k) {
  double fraction = 0, digit = 0.5;
  for (; k != 0; k >>= 1, digit /= 2)
    if (k & 1) fraction += digit;
  return fraction;
}

// A second run over the folder converts every map and leaves nothing over.
void ExpectSecondRunFinishes(const TempDir& dir, const std::vector<Map>& batch) {
  const tool::Outcome again = tool::Run(dir.path(), {"*"});
  const Files files = Snapshot(dir.path());
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_EQ(files.size(), 2 * batch.size()) << again.out;
  for (const Map& m : batch) EXPECT_EQ(Locate(files, m), State::kConverted) << m.name;
}

TEST(FaultSweep, KilledAtAnyMomentEveryMapIsWholeAndASecondRunFinishes) {
  const std::vector<Map> batch = MakeBatch(3, 9);
  auto window = TimeOneRun(batch) * 11 / 10;
  constexpr int kWanted = 120, kMaxTries = 480;
  std::map<State, int> seen;
  int tries = 0, landed = 0;
  for (; tries < kMaxTries && landed < kWanted; ++tries) {
    TempDir dir;
    WriteBatch(dir, batch);
    const auto start = std::chrono::steady_clock::now();
    const auto moment =
        std::chrono::duration_cast<std::chrono::microseconds>(window * Spread(tries));
    const testutil::RunResult r = RunBatch(dir, moment);
    if (r.exitCode == testutil::kKilledExitCode) {
      ++landed;
    } else {
      EXPECT_EQ(r.exitCode, 0);
      window = std::min(window, Since(start));  // runs are quicker now: moments within them
    }
    const Files files = Snapshot(dir.path());
    for (const Map& m : batch) {
      const State state = Locate(files, m);
      ++seen[state];
      ASSERT_NE(state, State::kLost) << m.name << " after a kill at " << moment.count() << " us";
    }
    ExpectSecondRunFinishes(dir, batch);
  }
  std::printf(
      "[ figures  ] %d timed kills, %d inside a run; maps seen original %d, converted %d, "
      "between renames %d, lost %d\n",
      tries, landed, seen[State::kOriginal], seen[State::kConverted], seen[State::kBetweenRenames],
      seen[State::kLost]);
}
#endif  // _WIN32

}  // namespace
