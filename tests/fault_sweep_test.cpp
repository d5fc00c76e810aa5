// Fault sweeps with the real binary: maps cut short, runs killed at many moments, disks that
// fill, file-size limits and folders that refuse a new file. Whatever happens, every map is
// whole under its own name or under its backup name.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "mapgen.h"
#include "mapup6.h"
#include "support/tool.h"

namespace {

using testutil::Bytes;
using testutil::Snapshot;
using testutil::TempDir;
using Files = std::map<std::string, Bytes>;

const std::string kOverflow = "src\\iob (14): Read buffer overflow\n";
const std::string kWriteError = "src\\mapup6 (799): Error writing MAP file\n";

Bytes Converted(Bytes v5) {
  mapup6::MapImage out;
  EXPECT_EQ(mapup6::ConvertImage(v5.data(), static_cast<mapup6::slong>(v5.size()), out),
            mapup6::Conversion::kConverted);
  return Bytes(out.bytes.get(), out.bytes.get() + out.length);
}

// One map of a batch: its name without extension, its bytes before and after.
struct Map {
  std::string name;
  Bytes v5;
  Bytes v6;
};

std::vector<Map> MakeBatch(int maximal, int small) {
  std::vector<Map> batch;
  for (int i = 0; i < maximal + small; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%02d", i);
    const Bytes v5 = i < maximal
                         ? mapgen::MaximalMap(3 * (i % 2)).Image()
                         : mapgen::RandomMap(100 + i, 20 + i, 60 + 5 * i, 30 + i, i % 4).Image();
    batch.push_back({name, v5, Converted(v5)});
  }
  return batch;
}

void WriteBatch(const TempDir& dir, const std::vector<Map>& batch) {
  for (const Map& m : batch) testutil::WriteBytes(dir / (m.name + ".MAP"), m.v5);
}

enum class State { kOriginal, kConverted, kBetweenRenames, kLost };

// Where a map is after a run that may have been cut off anywhere. A temporary file beside an
// untouched original may hold any part of the new image.
State Locate(const Files& files, const Map& m) {
  auto file = [&](const char* ext) {
    const auto it = files.find(m.name + ext);
    return it == files.end() ? nullptr : &it->second;
  };
  const Bytes *map = file(".MAP"), *backup = file(".MA5"), *temp = file(".MU~");
  const bool tempIsPartial = !temp || (temp->size() <= m.v6.size() &&
                                       std::equal(temp->begin(), temp->end(), m.v6.begin()));
  if (map && *map == m.v5 && !backup && tempIsPartial) return State::kOriginal;
  if (map && *map == m.v6 && backup && *backup == m.v5 && !temp) return State::kConverted;
  if (!map && backup && *backup == m.v5 && temp && *temp == m.v6) return State::kBetweenRenames;
  return State::kLost;
}

// Lengths to cut an image to: every one up to `dense`, then `samples` spread over the rest
// and the last few.
std::vector<std::size_t> CutLengths(std::size_t size, std::size_t dense, std::size_t samples) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n < std::min(size, dense); ++n) lengths.push_back(n);
  for (std::size_t i = 0; i < samples && size > dense; ++i)
    lengths.push_back(dense + (size - dense) * i / samples);
  for (std::size_t back = 1; back <= 8 && back <= size; ++back) lengths.push_back(size - back);
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  return lengths;
}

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
    interrupted += r.exitCode == 128 + SIGKILL;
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

// After a refused write the map is as it was and no temporary file remains.
void ExpectWriteRefused(const tool::Outcome& r, const Files& before, const std::string& dir) {
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "X.MAP => X.MAP " + kWriteError);
  EXPECT_EQ(Snapshot(dir), before);
}

TEST(FaultSweep, FileSizeLimitAtManySizes) {
  struct Source {
    const char* name;
    Bytes image;
    std::size_t dense, samples;
  };
  const Source sources[] = {
      {"worked example, every size", mapgen::WorkedExample().Image(), 700, 0},
      {"maximal map, sampled", mapgen::MaximalMap().Image(), 8, 60},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    const std::size_t newSize = Converted(s.image).size();
    const std::vector<std::size_t> limits = CutLengths(newSize, s.dense, s.samples);
    TempDir dir;
    for (std::size_t limit : limits) {
      SCOPED_TRACE(limit);
      testutil::WriteBytes(dir / "X.MAP", s.image);
      const Files before = Snapshot(dir.path());
      testutil::RunOptions options;
      options.fileSizeLimit = limit;
      ExpectWriteRefused(tool::Run(dir.path(), {"X.MAP"}, options), before, dir.path());
    }
    testutil::RunOptions options;
    options.fileSizeLimit = newSize;  // just enough
    EXPECT_EQ(tool::Run(dir.path(), {"X.MAP"}, options).exitCode, 0);
    std::printf("[ figures  ] %s: %zu file-size limits below %zu bytes, 0 maps lost\n", s.name,
                limits.size(), newSize);
  }
}

// A small tmpfs of the test's own, unmounted with everything in it.
class TinyDisk {
 public:
  explicit TinyDisk(const std::string& where, std::size_t bytes) : path_(where) {
    mkdir(path_.c_str(), 0755);
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TinyDisk() {
    if (mounted_) umount(path_.c_str());
  }
  TinyDisk(const TinyDisk&) = delete;
  TinyDisk& operator=(const TinyDisk&) = delete;
  bool mounted() const { return mounted_; }
  std::size_t Free() const {
    struct statvfs st;
    return statvfs(path_.c_str(), &st) == 0 ? st.f_bavail * st.f_frsize : 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST(FaultSweep, AFullDiskLeavesTheMapAsItWas) {
  TempDir dir;
  const std::string disk = dir / "disk";
  TinyDisk tmpfs(disk, 4 << 20);
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): not tested";
  const Bytes image = mapgen::MaximalMap().Image();
  const std::size_t newSize = Converted(image).size();
  std::vector<std::size_t> room;  // bytes left free for the new file
  for (std::size_t r = 0; r < newSize; r += 65536) room.push_back(r);
  room.push_back(newSize - 1);
  for (std::size_t r : room) {
    SCOPED_TRACE(r);
    testutil::WriteBytes(disk + "/X.MAP", image);
    const Files before = Snapshot(disk);
    const std::size_t fill = tmpfs.Free() - std::min(tmpfs.Free(), r);
    testutil::WriteBytes(disk + "/FILLER", Bytes(fill, 0));
    const tool::Outcome result = tool::Run(disk, {"X.MAP"});
    unlink((disk + "/FILLER").c_str());
    ExpectWriteRefused(result, before, disk);
  }
  EXPECT_EQ(tool::Run(disk, {"X.MAP"}).out, "X.MAP => X.MAP OK.\n");  // room once more
  std::printf("[ figures  ] full disk with %zu amounts of room below %zu bytes, 0 maps lost\n",
              room.size(), newSize);
}

TEST(FaultSweep, AFolderThatRefusesNewFilesLeavesTheMapAsItWas) {
  TempDir dir, bin;
  tool::WriteMap(dir / "X.MAP", mapgen::WorkedExample());
  const Files before = Snapshot(dir.path());
  testutil::RunOptions options;
  options.cwd = dir.path();
  options.env["DEBUG"] = std::nullopt;
  std::string program = MAPUP6_BIN;
  if (geteuid() == 0) {  // root may write anywhere: run as nobody, from a copy it can reach
    options.user = 65534;
    program = bin / "mapup6";
    testutil::WriteBytes(program, testutil::ReadBytes(MAPUP6_BIN));
    chmod(program.c_str(), 0755);
    chmod(bin.path().c_str(), 0755);
  }
  chmod(dir.path().c_str(), 0555);
  const testutil::RunResult r = testutil::Run({program, "X.MAP"}, options);
  chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1),
            "X.MAP => X.MAP src\\mapup6 (796): Error opening MAP file\n");
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// Memory errors that the checks above cannot see: uninitialised bytes, reads outside blocks,
// leaks; over several maps in one run, a maximal one among them.
TEST(FaultSweep, ValgrindFindsNothingInARunOfSeveralMaps) {
#ifdef MAPUP6_SANITIZED
  GTEST_SKIP() << "valgrind cannot run a sanitized binary";
#endif
  if (std::string(VALGRIND_BIN).empty()) GTEST_SKIP() << "valgrind is not installed";
  TempDir dir;
  const std::vector<Map> batch = MakeBatch(1, 3);
  WriteBatch(dir, batch);
  testutil::RunOptions options;
  options.cwd = dir.path();
  options.env["DEBUG"] = std::nullopt;
  const testutil::RunResult r = testutil::Run(
      {VALGRIND_BIN, "--error-exitcode=1", "--leak-check=full", "--quiet", MAPUP6_BIN, "*"},
      options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Files files = Snapshot(dir.path());
  for (const Map& m : batch) EXPECT_EQ(Locate(files, m), State::kConverted) << m.name;
}

}  // namespace
