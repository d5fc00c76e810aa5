// Commits settled a group at a time, through the system-call seam: every new file is flushed
// before the first rename and the folder once for the group; the lines come in queue order,
// each only once its map is durable; a fault at a map settles the maps before it and leaves
// those after it as they were.
#include "group.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mapgen.h"
#include "maprules.h"
#include "mapup6.h"
#include "posix_calls.h"
#include "support/batch.h"
#include "support/capturedconsole.h"
#include "support/errorcapture.h"
#include "support/faultyseam.h"
#include "support/testutil.h"

namespace {

using namespace mapup6;
using capturedconsole::CapturedConsole;
using errorcapture::raised;
using testutil::Bytes;
using testutil::TempDir;

// The calls that settle a group, in the order they were made: "F" a new file's flush, "D" a
// folder's, "R" a rename; over the seam that fails them as planned.
std::string gCalls;

int Fsync(int fd) {
  struct stat st;
  gCalls += fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? 'D' : 'F';
  return faultyseam::kFaultyCalls.fsync(fd);
}
int Renameat2(int d1, const char* a, int d2, const char* b, unsigned flags) {
  gCalls += 'R';
  return faultyseam::kFaultyCalls.renameat2(d1, a, d2, b, flags);
}

// A soft limit of open files while alive.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t files) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const rlimit limit = {files, saved_.rlim_max};
    set_ = files <= saved_.rlim_max && setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;
  bool Set() const { return set_; }

 private:
  rlimit saved_;
  bool set_;
};

class GroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faultyseam::Arm({});
    posixCalls = faultyseam::kFaultyCalls;
    posixCalls.fsync = Fsync;
    posixCalls.renameat2 = Renameat2;
    gCalls.clear();
  }
  void TearDown() override { posixCalls = kRealPosixCalls; }

  // `count` small maps M100.MAP... in `dir`, each a different map.
  std::vector<std::string> Maps(const TempDir& dir, std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
      names.push_back("M" + std::to_string(100 + i));
      const auto map = mapgen::RandomMap(static_cast<unsigned>(i), 3, 8, 3, 1).Image();
      testutil::WriteBytes(dir / (names.back() + ".MAP"), map);
      originals_.push_back(map);
    }
    return names;
  }

  // Queues `paths` as arguments and runs the queue; the lines it printed.
  std::string Run(const std::vector<std::string>& paths, bool recursive = false) {
    capture_.Reset();
    CapturedConsole console;
    const QueuePlace last = queueEnd();
    for (const std::string& p : paths) ProcessArgument(p.c_str(), kMapRules, recursive);
    ProcessQueue(last);
    return console.Text();
  }

  bool Converted(const TempDir& dir, const std::string& name, std::size_t i) const {
    return testutil::Exists(dir / (name + ".MA5")) &&
           testutil::ReadBytes(dir / (name + ".MA5")) == originals_[i] &&
           !testutil::Exists(dir / (name + ".MU~"));
  }
  bool Untouched(const TempDir& dir, const std::string& name, std::size_t i) const {
    return testutil::ReadBytes(dir / (name + ".MAP")) == originals_[i] &&
           !testutil::Exists(dir / (name + ".MA5")) && !testutil::Exists(dir / (name + ".MU~"));
  }

  std::vector<Bytes> originals_;
  errorcapture::CaptureErrors capture_;
};

std::string Ok(const TempDir& dir, const std::string& name) {
  const std::string path = dir / (name + ".MAP");
  return path + " => " + path + " OK.\n";
}

TEST_F(GroupTest, EveryFileIsFlushedBeforeTheRenamesAndTheFolderOnceForThem) {
  TempDir dir;
  const auto names = Maps(dir, 3);
  const std::string out = Run({dir / "M*.MAP"});
  EXPECT_EQ(raised.count, 0);
  EXPECT_EQ(out, Ok(dir, names[0]) + Ok(dir, names[1]) + Ok(dir, names[2]));
  EXPECT_EQ(gCalls, "FFFRRRRRRD");
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(Converted(dir, names[i], i));
}

// A group holds maps of one folder, and at most kGroupMaps of them; each is settled when the
// next map does not fit, and the last at the end of the queue. A map of the name of one in the
// group is read only once the group is settled, as the one-at-a-time order would.
TEST_F(GroupTest, AGroupEndsWithItsFolderOrWhenItIsFull) {
  const OpenFileLimit limit(8 * kGroupMaps);  // room for a full group
  if (!limit.Set()) GTEST_SKIP() << "the hard limit of open files is below " << 8 * kGroupMaps;
  TempDir a, b;
  const auto inA = Maps(a, kGroupMaps + 2);
  const auto inB = Maps(b, 1);
  const std::string out = Run({a / "M100.MAP", b / "M100.MAP", a / "M*.MAP"});
  EXPECT_EQ(raised.count, 0);
  // a's first map; b's; a full group of a's; the last of a's.
  EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), 'D'), 4);
  const std::string again = a / "M100.MAP not expected format, skipping (already version 6)\n";
  EXPECT_EQ(out.find(Ok(a, inA[0]) + Ok(b, inB[0]) + again + Ok(a, inA[1])), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(kGroupMaps) + 4);
  for (std::size_t i = 0; i < inA.size(); ++i) EXPECT_TRUE(Converted(a, inA[i], i));
  EXPECT_TRUE(Converted(b, inB[0], inA.size()));
}

// The maps of a tree, searched below its folder: a group for each folder, its folder flushed
// once for it, in the order of the walk.
TEST_F(GroupTest, ATreeIsSettledAGroupPerFolder) {
  TempDir top;
  std::filesystem::create_directories(top / "a/b");
  const auto inTop = Maps(top, 2);
  const std::string a = top / "a", b = top / "a/b";
  std::string lines;
  for (const std::string& map : {a + "/N0.MAP", a + "/N1.MAP", b + "/N2.MAP"}) {
    testutil::WriteBytes(map, mapgen::RandomMap(map.size(), 3, 8, 3, 1).Image());
    lines.append(map).append(" => ").append(map).append(" OK.\n");
  }
  const std::string out = Run({top.path()}, true);
  EXPECT_EQ(raised.count, 0);
  EXPECT_EQ(gCalls,
            "FFRRRRD"
            "FFRRRRD"
            "FRRD");
  EXPECT_EQ(out, Ok(top, inTop[0]) + Ok(top, inTop[1]) + lines);
}

TEST_F(GroupTest, AFaultSettlesTheMapsBeforeItAndLeavesThoseAfterIt) {
  using faultyseam::kFsync, faultyseam::kRenameat2;
  const struct {  // NOLINT(clang-analyzer-optin.performance.Padding): a table, read in order
    const char* name;
    faultyseam::Plan plan;
    std::string calls;  // up to the folder's flush, the failed call among them
    slong line;
    int reported;   // maps whose line says "OK."
    int converted;  // maps in their new state; those after them are untouched
  } cases[] = {
      {"the second file's flush", {.call = kFsync, .n = 2}, "FFRRD", 800, 1, 1},
      {"the second map's backup rename", {.call = kRenameat2, .n = 3}, "FFFRRRD", 791, 1, 1},
      // Its original is renamed back: the first map alone is put in place.
      {"the second map's rename into place", {.call = kRenameat2, .n = 4}, "FFFRRRRRD", 802, 1, 1},
      // Its renames are done, but none is known to be durable: the first map's line says so.
      {"the folder's flush", {.call = kFsync, .n = 4}, "FFFRRRRRRD", 804, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    originals_.clear();
    const auto names = Maps(dir, 3);
    gCalls.clear();
    faultyseam::Arm(c.plan);
    const std::string out = Run({dir / "M*.MAP"});
    EXPECT_EQ(raised.line, c.line);
    EXPECT_EQ(gCalls, c.calls);
    std::string lines;
    for (int i = 0; i < c.reported; ++i) lines += Ok(dir, names[i]);
    const std::string failing = dir / (names[c.reported] + ".MAP");
    lines.append(failing).append(" => ").append(failing).append(" ");
    EXPECT_EQ(out, lines);
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      if (static_cast<int>(i) < c.converted) {
        EXPECT_TRUE(Converted(dir, names[i], i));
      } else {
        EXPECT_TRUE(Untouched(dir, names[i], i));
      }
    }
  }
}

// A group also ends once the new files after its first hold kGroupBytes, so that lines keep
// coming however large the maps: of maximal maps, a group holds a few dozen, not kGroupMaps.
TEST_F(GroupTest, AGroupOfLargeMapsEndsWithTheBytesItHolds) {
  TempDir dir;
  const Bytes maximal = mapgen::MaximalMap().Image();
  const std::size_t imageSize = batch::Converted(maximal).size();
  const std::size_t perGroup = 1 + kGroupBytes / imageSize;
  ASSERT_LT(perGroup, kGroupMaps);
  for (std::size_t i = 0; i <= perGroup; ++i) {
    testutil::WriteBytes(dir / ("L" + std::to_string(100 + i) + ".MAP"), maximal);
  }
  const std::string out = Run({dir / "L*.MAP"});
  EXPECT_EQ(raised.count, 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(perGroup) + 1);
  EXPECT_EQ(gCalls, std::string(perGroup, 'F') + std::string(2 * perGroup, 'R') + "DFRRD");
}

// A map that cannot be converted ends the run after the maps before it are settled.
TEST_F(GroupTest, AnErrorAtAMapFollowsTheLinesOfTheGroup) {
  TempDir dir;
  const auto names = Maps(dir, 3);
  testutil::WriteBytes(dir / "M101.MAP", Bytes{'M', 'A', 'P'});  // too short
  originals_[1] = Bytes{'M', 'A', 'P'};
  const std::string out = Run({dir / "M*.MAP"});
  EXPECT_EQ(raised.line, 14);
  EXPECT_EQ(out, Ok(dir, names[0]) + dir / "M101.MAP ");
  EXPECT_TRUE(Converted(dir, names[0], 0));
  EXPECT_TRUE(Untouched(dir, names[1], 1));
  EXPECT_TRUE(Untouched(dir, names[2], 2));
}

int OpenRefusingTheFirstNewFile(int dir, const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) != 0 && std::string(path).ends_with("M100.MU~")) {
    errno = ENOSPC;
    return -1;
  }
  return faultyseam::kFaultyCalls.openat(dir, path, flags, mode);
}

// A map is written while the next is converted, but each error still comes in queue order:
// the map whose new file could not be made is the run's report, though the map after it,
// already converted meanwhile, is one that no conversion takes.
TEST_F(GroupTest, AnErrorOfAMapWrittenWhileTheNextIsConvertedComesFirst) {
  TempDir dir;
  const auto names = Maps(dir, 3);
  testutil::WriteBytes(dir / "M101.MAP", Bytes{'M', 'A', 'P'});  // too short
  originals_[1] = Bytes{'M', 'A', 'P'};
  posixCalls.openat = OpenRefusingTheFirstNewFile;
  const std::string out = Run({dir / "M*.MAP"});
  EXPECT_EQ(raised.line, 796);
  const std::string first = dir / "M100.MAP";
  EXPECT_EQ(out, first + " => " + first + " ");
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(Untouched(dir, names[i], i));
}

int UnlinkRefused(int, const char*, int) {
  errno = EROFS;  // as on a file system remounted read-only in the middle of a group
  return -1;
}

int gRenames = 0;
int RenameFailingFromTheFourth(int d1, const char* a, int d2, const char* b, unsigned flags) {
  gCalls += 'R';
  if (++gRenames >= 4) {
    errno = EIO;
    return -1;
  }
  return kRealPosixCalls.renameat2(d1, a, d2, b, flags);
}

// A map that a failed settle leaves otherwise than as it was gets a line that says where it
// is: a new file that could not be removed, beside a map dropped or a map whose step failed;
// a map left between its renames, whose fault the folder's came after.
TEST_F(GroupTest, EveryMapAFailedSettleLeavesBetweenStatesHasItsLine) {
  {
    SCOPED_TRACE("new files that cannot be removed");
    TempDir dir;
    const auto names = Maps(dir, 3);
    faultyseam::Arm({.call = faultyseam::kFsync, .n = 2});
    posixCalls.unlinkat = UnlinkRefused;
    const std::string out = Run({dir / "M*.MAP"});
    posixCalls.unlinkat = faultyseam::kFaultyCalls.unlinkat;
    EXPECT_EQ(raised.line, 800);
    EXPECT_EQ(raised.description,
              "Error flushing new MAP file to disk (Input/output error): its new file " +
                  dir / "M101.MU~" + " stays beside the map (a second run removes it)");
    EXPECT_EQ(out, Ok(dir, names[0]) + dir / "M102.MAP" + " left as it was; its new file " +
                       dir / "M102.MU~" + " could not be removed (a second run removes it)\n" +
                       dir / "M101.MAP => " + dir / "M101.MAP ");
    EXPECT_TRUE(Converted(dir, names[0], 0));
  }
  {
    SCOPED_TRACE("a map between its renames, then the folder's flush");
    TempDir dir;
    originals_.clear();
    const auto names = Maps(dir, 3);
    faultyseam::Arm({.call = faultyseam::kFsync, .n = 4});
    gRenames = 0;
    posixCalls.renameat2 = RenameFailingFromTheFourth;
    const std::string out = Run({dir / "M*.MAP"});
    posixCalls.renameat2 = Renameat2;
    EXPECT_EQ(raised.line, 804);
    const std::string m0 = dir / "M100.MAP", m1 = dir / "M101.MAP";
    EXPECT_EQ(out, m1 + " => " + m1 +
                       " src\\mapup6 (802): unable to give new MAP file its name: the original "
                       "is under " +
                       dir / "M101.MA5" + " and the new map under " + dir / "M101.MU~" +
                       ": run again to finish\n" + m0 + " => " + m0 + " ");
    EXPECT_TRUE(testutil::Exists(dir / "M101.MA5") && testutil::Exists(dir / "M101.MU~"));
  }
}

// A group takes an eighth of the files the process may open: under a low limit the groups are
// smaller, and every map converts.
TEST_F(GroupTest, AGroupTakesAnEighthOfTheFilesThatMayBeOpen) {
  TempDir dir;
  const auto names = Maps(dir, 12);
  std::string out;
  {
    const OpenFileLimit limit(64);
    ASSERT_TRUE(limit.Set());
    out = Run({dir / "M*.MAP"});
  }
  EXPECT_EQ(raised.count, 0) << raised.line;
  EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), 'D'), 2);  // 8 maps, then 4
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 12);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(Converted(dir, names[i], i));
}

}  // namespace
