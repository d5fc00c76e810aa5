// Fault sweeps with the real binary on POSIX hosts: disks that fill, file-size limits, folders
// that refuse a new file, and valgrind over a run. The map is as it was every time.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/batch.h"
#include "support/tool.h"

namespace {

using namespace batch;
using testutil::Snapshot;

// The write's error, with the system's reason after it.
std::string WriteError(const std::string& reason) {
  return "src\\mapup6 (799): Error writing MAP file (" + reason + ")\n";
}

// After a refused write, which the system refused for `reason`, the map is as it was and no
// temporary file remains.
void ExpectWriteRefused(const tool::Outcome& r, const Files& before, const std::string& dir,
                        const std::string& reason) {
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "X.MAP => X.MAP " + WriteError(reason));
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
      ExpectWriteRefused(tool::Run(dir.path(), {"X.MAP"}, options), before, dir.path(),
                         "File too large");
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
    ExpectWriteRefused(result, before, disk, "No space left on device");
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
  const std::string program = testutil::RunUnprivileged(MAPUP6_BIN, bin, options);
  chmod(dir.path().c_str(), 0555);
  const testutil::RunResult r = testutil::Run({program, "X.MAP"}, options);
  chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1),
            "X.MAP => X.MAP src\\mapup6 (796): Error opening MAP file (Permission denied)\n");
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
