// The POSIX platform: never-replace renames with their fallbacks, and the directory search.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mapup6.h"
#include "platform.h"
#include "posix_calls.h"
#include "support/faultyseam.h"
#ifdef __linux__
#include "support/lockholder.h"
#endif
#include "support/testutil.h"

namespace {

using namespace mapup6;
using faultyseam::FileSystem;
using testutil::Bytes;

class PlatformTest : public ::testing::Test {
 protected:
  void TearDown() override { posixCalls = kRealPosixCalls; }
  testutil::TempDir dir_;
};

TEST_F(PlatformTest, RenameNeverReplacesWhateverTheFileSystemLacks) {
  const std::pair<const char*, FileSystem> fallbacks[] = {{"renameat2", FileSystem::kFull},
                                                          {"link", FileSystem::kNoNoReplace},
                                                          {"placeholder", FileSystem::kNoLinks}};
  for (const auto& [name, fs] : fallbacks) {
    SCOPED_TRACE(name);
    const faultyseam::Faulty seam({.fs = fs});
    const std::string from = dir_ / "M.MAP", to = dir_ / "M.MA5";
    testutil::WriteBytes(from, Bytes{1});
    EXPECT_EQ(platRenameNoReplace(from.c_str(), to.c_str()), RenameResult::kDone);
    EXPECT_FALSE(testutil::Exists(from));
    EXPECT_EQ(testutil::ReadBytes(to), Bytes{1});

    testutil::WriteBytes(from, Bytes{2});
    EXPECT_EQ(platRenameNoReplace(from.c_str(), to.c_str()), RenameResult::kTargetExists);
    EXPECT_EQ(testutil::ReadBytes(from), Bytes{2});
    EXPECT_EQ(testutil::ReadBytes(to), Bytes{1});
    unlink(from.c_str());
    unlink(to.c_str());
  }
}

TEST_F(PlatformTest, AFailedRenameLeavesTheFileUnderItsName) {
  const faultyseam::Faulty seam(
      {.call = faultyseam::kLink, .n = 1, .fs = FileSystem::kNoNoReplace});
  const std::string from = dir_ / "M.MAP", to = dir_ / "M.MA5";
  testutil::WriteBytes(from, Bytes{3});
  EXPECT_EQ(platRenameNoReplace(from.c_str(), to.c_str()), RenameResult::kFailed);
  EXPECT_EQ(testutil::ReadBytes(from), Bytes{3});
  EXPECT_FALSE(testutil::Exists(to));
}

// The folder is DOS syntax, "\\" a separator; the name is the host's own, "\\" and ":" in it
// ordinary characters.
TEST_F(PlatformTest, HostPathsTakeTheFolderAsDosAndTheNameAsItIs) {
  struct Case {
    const char *folder, *name;
    HostPathResult result;
    const char* path;
  };
  const Case cases[] = {
      {"maps\\sub\\", "E1.MAP", HostPathResult::kDone, "maps/sub/E1.MAP"},
      {"maps/", "x\\..\\..\\victim.map", HostPathResult::kDone, "maps/x\\..\\..\\victim.map"},
      {"", "c:e1.map", HostPathResult::kDone, "c:e1.map"},
      {"\\abs\\", "", HostPathResult::kDone, "/abs/"},
      {"C:", "E1.MAP", HostPathResult::kUnreachable, ""},  // no drives here
      {"", "a/b", HostPathResult::kUnreachable, ""},       // no name holds a "/"
  };
  for (const Case& c : cases) {
    char out[kPathSize] = "";
    EXPECT_EQ(platHostPath(out, sizeof out, c.folder, c.name), c.result) << c.folder << c.name;
    EXPECT_STREQ(out, c.path);
  }
  const std::string longest(kPathSize - 1, 'a');
  char out[kPathSize] = "";
  EXPECT_EQ(platHostPath(out, sizeof out, longest.substr(0, 10), longest.substr(10)),
            HostPathResult::kDone);
  EXPECT_EQ(platHostPath(out, sizeof out, longest, "b"), HostPathResult::kTooLong);
  EXPECT_EQ(std::string(out), longest);  // unchanged
}

// A folder with a drive cannot be named here: such a map is skipped with a line, untouched.
TEST_F(PlatformTest, AMapThatTheHostCannotNameIsSkipped) {
  testing::internal::CaptureStdout();
  ProcessFile("c:E1.MAP", 2);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "c:E1.MAP cannot be named on this host, skipping\n");
}

TEST_F(PlatformTest, FileServicesTakeHostPathsAsTheyAre) {
  mkdir((dir_ / "sub").c_str(), 0755);
  const std::string literal = dir_ / "sub\\F.MAP";  // one name with a backslash in it
  const int h = platOpenWrite(literal.c_str());
  ASSERT_NE(h, -1);
  EXPECT_EQ(platWrite(h, "abc", 3), 3);
  EXPECT_TRUE(platClose(h));
  EXPECT_EQ(testutil::ReadBytes(literal), (Bytes{'a', 'b', 'c'}));
  EXPECT_FALSE(testutil::Exists(dir_ / "sub/F.MAP"));
  EXPECT_EQ(platCreateNew(literal.c_str()), -1);  // exists already
}

TEST_F(PlatformTest, OnlyOrdinaryFilesOpenForReadingAndNothingWaits) {
  testutil::WriteBytes(dir_ / "file", Bytes{1});
  symlink("file", (dir_ / "link").c_str());
  mkfifo((dir_ / "fifo").c_str(), 0644);  // no writer: a plain open would wait for one
  mkdir((dir_ / "folder").c_str(), 0755);
  struct Case {
    const char* name;
    OpenResult result;
  };
  const Case cases[] = {{"file", OpenResult::kOpened},
                        {"link", OpenResult::kNotAFile},
                        {"fifo", OpenResult::kNotAFile},
                        {"folder", OpenResult::kNotAFile},
                        {"gone", OpenResult::kFailed}};
  for (const Case& c : cases) {
    int handle = -1;
    EXPECT_EQ(platOpenFile((dir_ / c.name).c_str(), handle), c.result) << c.name;
    EXPECT_EQ(handle != -1, c.result == OpenResult::kOpened) << c.name;
    if (handle != -1) platClose(handle);
    FileStamp stamp{}, named{};
    handle = -1;
    EXPECT_EQ(platOpenStamped((dir_ / c.name).c_str(), handle, stamp), c.result) << c.name;
    if (handle == -1) continue;
    platClose(handle);
    ASSERT_EQ(platStampAt((dir_ / c.name).c_str(), named), StampResult::kStamped);
    EXPECT_TRUE(stamp.device == named.device && stamp.number == named.number && stamp.size == 1 &&
                stamp.modified == named.modified);
  }
  int device = -1;
  EXPECT_EQ(platOpenFile("/dev/null", device), OpenResult::kNotAFile);
  FileStamp none{};
  EXPECT_EQ(platOpenStamped("/dev/null", device, none), OpenResult::kNotAFile);
}

TEST_F(PlatformTest, CopyModeGivesTheNewFileTheOriginalsPermissions) {
  testutil::WriteBytes(dir_ / "orig", Bytes{1});
  chmod((dir_ / "orig").c_str(), 0640);
  const int model = platOpenRead((dir_ / "orig").c_str());
  const int h = platCreateNew((dir_ / "new").c_str());
  ASSERT_NE(h, -1);
  ASSERT_NE(model, -1);
  EXPECT_TRUE(platCopyMode(model, h));
  platClose(h);
  platClose(model);
  struct stat st;
  ASSERT_EQ(stat((dir_ / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

std::vector<std::string> FindAll(const std::string& pattern) {
  std::vector<std::string> names;
  find_t info;
  if (platFindFirst(pattern.c_str(), &info) == 0) {
    do names.emplace_back(info.name);
    while (platFindNext(&info) == 0);
  }
  platFindClose(&info);
  return names;
}

TEST_F(PlatformTest, SearchFindsOrdinaryFilesInNameOrder) {
  for (const char* name : {"B.MAP", "a.map", "C.MAP", "D.MA5", ".HIDDEN.MAP", "E1M1"})
    testutil::WriteBytes(dir_ / name, Bytes{0});
  mkdir((dir_ / "DIR.MAP").c_str(), 0755);
  symlink("B.MAP", (dir_ / "LINK.MAP").c_str());

  struct Case {
    std::string pattern;
    std::vector<std::string> found;
  };
  const std::string d = dir_.path();
  const Case cases[] = {
      {d + "/*.MAP", {"B.MAP", "C.MAP", "a.map"}},
      {d + "\\*.map", {"B.MAP", "C.MAP", "a.map"}},
      {d + "/b.map", {"B.MAP"}},
      {d + "/?.MA?", {"B.MAP", "C.MAP", "D.MA5", "a.map"}},
      {d + "/e1m1.", {"E1M1"}},
      {d + "/*.TXT", {}},
      {d + "/nodir/*.MAP", {}},
      {"C:*.MAP", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(FindAll(c.pattern), c.found) << c.pattern;
}

// The host's figures where it has them; all ones in every field when it cannot give any.
TEST_F(PlatformTest, MemoryReportHasTheHostsFiguresOrAllOnes) {
  DPMI_MEMINFO info;
  platGetMemInfo(&info);
  EXPECT_GT(info.TotalPhysicalPages, 0u);
  EXPECT_NE(info.TotalPhysicalPages, 0xFFFFFFFFu);
  EXPECT_EQ(info.LinearAddrPages, 0xFFFFFFFFu);
  EXPECT_EQ(info.Reserved[2], 0xFFFFFFFFu);
  const faultyseam::Faulty seam({.call = faultyseam::kSysinfo, .n = 1});
  platGetMemInfo(&info);
  DPMI_MEMINFO unknown;
  std::memset(&unknown, 0xFF, sizeof unknown);
  EXPECT_EQ(std::memcmp(&info, &unknown, sizeof info), 0);
}

// The host's limit of open files; when it cannot tell, as many as hosts allow by default.
TEST_F(PlatformTest, TheOpenFileLimitIsTheHostsOrItsDefault) {
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const rlimit low = {256, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  EXPECT_EQ(platOpenFileLimit(), 256u);
  {
    const faultyseam::Faulty seam({.call = faultyseam::kGetrlimit, .n = 1});
    EXPECT_EQ(platOpenFileLimit(), 1024u);
  }
  setrlimit(RLIMIT_NOFILE, &saved);
}

// A backup or temporary name is taken in any case; the name as stored comes back, the rest of
// the path as given. One pass over the folder answers several names; a name that begins
// another is not that name.
TEST_F(PlatformTest, NamesAreFoundInAnyCaseAsStored) {
  testutil::WriteBytes(dir_ / "e1.ma5", Bytes{1});
  testutil::WriteBytes(dir_ / "E1.MU~", Bytes{2});
  const std::string backup = dir_ / "E1.MA5", temp = dir_ / "e1.mu~", none = dir_ / "E2.MA5",
                    shorter = dir_ / "E1.MA";
  char found[4][kPathSize];
  AnyCaseName names[] = {{backup.c_str(), found[0], kPathSize, false},
                         {temp.c_str(), found[1], kPathSize, false},
                         {none.c_str(), found[2], kPathSize, true},
                         {shorter.c_str(), found[3], kPathSize, true}};
  platFindAnyCase(names, 4);
  EXPECT_TRUE(names[0].exists);
  EXPECT_EQ(std::string(found[0]), dir_ / "e1.ma5");
  EXPECT_TRUE(names[1].exists);
  EXPECT_EQ(std::string(found[1]), dir_ / "E1.MU~");
  EXPECT_FALSE(names[2].exists);
  EXPECT_FALSE(names[3].exists);
}

// What a two-step rename cut short leaves: a second name of the same file, or an empty
// placeholder. A file of its own with bytes in it is never one.
TEST_F(PlatformTest, ARenameTraceIsASecondNameOrAnEmptyFile) {
  const std::string map = dir_ / "M.MAP", link2 = dir_ / "M.MA5", empty = dir_ / "E.MA5",
                    copy = dir_ / "C.MA5";
  testutil::WriteBytes(map, Bytes{1, 2});
  ASSERT_EQ(link(map.c_str(), link2.c_str()), 0);
  testutil::WriteBytes(empty, Bytes{});
  testutil::WriteBytes(copy, Bytes{1, 2});
  EXPECT_TRUE(platIsRenameTrace(link2.c_str(), map.c_str()));
  EXPECT_TRUE(platIsRenameTrace(empty.c_str(), map.c_str()));
  EXPECT_FALSE(platIsRenameTrace(copy.c_str(), map.c_str()));
  EXPECT_FALSE(platIsRenameTrace((dir_ / "missing").c_str(), map.c_str()));
  ASSERT_EQ(symlink(copy.c_str(), (dir_ / "L.MAP").c_str()), 0);
  // The look at a name, and the open's look, tell the same.
  const struct {
    std::string path;
    NameHolds holds;
    OpenResult opened;
  } kNames[] = {
      {map, NameHolds::kMayBeRenameTrace, OpenResult::kOpened},  // two names now
      {empty, NameHolds::kMayBeRenameTrace, OpenResult::kOpened},
      {copy, NameHolds::kFileOfItsOwn, OpenResult::kOpened},
      {dir_ / "L.MAP", NameHolds::kFileOfItsOwn, OpenResult::kNotAFile},
      {dir_.path(), NameHolds::kFileOfItsOwn, OpenResult::kNotAFile},
      {dir_ / "missing", NameHolds::kNothing, OpenResult::kFailed},
  };
  for (const auto& n : kNames) {
    SCOPED_TRACE(n.path);
    EXPECT_EQ(platLookAtName(n.path.c_str()), n.holds);
    int handle = -1;
    FileStamp stamp;
    NameHolds holds = NameHolds::kNothing;
    EXPECT_EQ(platOpenStamped(n.path.c_str(), handle, stamp, &holds), n.opened);
    if (n.opened != OpenResult::kFailed) {
      EXPECT_EQ(holds, n.holds);  // a failed open cannot tell
    }
    if (n.opened == OpenResult::kOpened) {
      EXPECT_TRUE(platClose(handle));
    }
  }
}

int gReads = 0;
ssize_t CountedRead(int fd, void* buffer, size_t size) {
  ++gReads;
  return ::read(fd, buffer, size);
}

// A read that comes up short where the file's known length ends is its end; any other length
// (none, one the file outgrew or never reached) costs the read that finds nothing.
TEST_F(PlatformTest, AReadEndsWithoutALookPastTheKnownLength) {
  struct Case {
    const char* name;
    long size, length, got;
    int reads;
  } const kCases[] = {
      {"the length known", 64, 10, 10, 1},  // name, bytes asked, length known, got, reads
      {"no length known", 64, -1, 10, 2},
      {"the file longer than known", 64, 6, 10, 2},
      {"the file shorter than known", 64, 14, 10, 2},
      {"less asked than there is", 4, 10, 4, 1},
  };
  const std::string map = dir_ / "M.MAP";
  testutil::WriteBytes(map, Bytes(10, 7));
  posixCalls.read = CountedRead;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int handle = platOpenRead(map.c_str());
    ASSERT_NE(handle, -1);
    char buffer[64];
    gReads = 0;
    EXPECT_EQ(platReadKnownLength(handle, buffer, c.size, c.length), c.got);
    EXPECT_EQ(gReads, c.reads);
    platClose(handle);
  }
}

// A disk with a bad block past the first bytes: the first read brings those, the next fails.
ssize_t PartThenFailingRead(int fd, void* buffer, size_t size) {
  if (++gReads > 1) {
    errno = EIO;
    return -1;
  }
  return ::read(fd, buffer, std::min<size_t>(size, 4));
}

// A read that fails after some bytes came is a failed read, whatever length is known: never a
// file that ends there.
TEST_F(PlatformTest, AReadThatFailsPartWayIsAFailedRead) {
  const std::string map = dir_ / "M.MAP";
  testutil::WriteBytes(map, Bytes(10, 7));
  posixCalls.read = PartThenFailingRead;
  for (const long length : {-1L, 10L}) {
    SCOPED_TRACE(length);
    const int handle = platOpenRead(map.c_str());
    ASSERT_NE(handle, -1);
    char buffer[64];
    gReads = 0;
    EXPECT_EQ(platReadKnownLength(handle, buffer, sizeof buffer, length), -1);
    EXPECT_EQ(gReads, 2);
    platClose(handle);
  }
}

// A device that fails the flush is a failure; a file system that offers no flush is not.
TEST_F(PlatformTest, AFlushFailsOnlyWhenTheDeviceSaysSo) {
  const std::string map = dir_ / "M.MAP";
  testutil::WriteBytes(map, Bytes{1});
  const int handle = platOpenRead(map.c_str());
  ASSERT_NE(handle, -1);
  EXPECT_TRUE(platFlush(handle));
  EXPECT_TRUE(platFlushFolder(map.c_str()));
  const faultyseam::Faulty seam({.call = faultyseam::kFsync, .n = 1, .persistent = true});
  EXPECT_FALSE(platFlush(handle));
  EXPECT_FALSE(platFlushFolder(map.c_str()));
  faultyseam::Arm({.call = faultyseam::kFsync, .n = 1, .persistent = true, .error = EINVAL});
  EXPECT_TRUE(platFlush(handle));
  EXPECT_TRUE(platFlushFolder(map.c_str()));
  platClose(handle);
}

#ifdef __linux__
// The holders of a folder's lock, looked at as the lock is refused: two readers that share it,
// the first of them told with its process and program where every look succeeds; else not
// told, so that the run waits as for a run, also when only the second cannot be looked at.
TEST_F(PlatformTest, AHolderIsToldOnlyWhenEveryLookAtItSucceeds) {
  const lockholder::TestUser user;
  if (!user.made()) GTEST_SKIP() << user.why() << ": not tested";
  chmod(dir_.path().c_str(), 0755);
  const lockholder::Identity reader = {user.uid(), user.gid(), {}, false, "lockholder", true};
  lockholder::Holder first(dir_.path(), reader), second(dir_.path(), reader);
  ASSERT_TRUE(first.holds()) << first.why();
  ASSERT_TRUE(second.holds()) << second.why();
  using faultyseam::Plan;
  struct Case {
    const char* what;
    Plan plan;
    HolderKind kind;
  };
  const Case cases[] = {
      {"every look succeeds", {}, HolderKind::kReader},
      {"the folder's stat", {.call = faultyseam::kFstat, .n = 1}, HolderKind::kUnknown},
      {"its access list", {.call = faultyseam::kGetxattr, .n = 1}, HolderKind::kUnknown},
      {"the list of locks", {.call = faultyseam::kOpen, .n = 2}, HolderKind::kUnknown},
      {"a read of it", {.call = faultyseam::kRead, .n = 1}, HolderKind::kUnknown},
      {"the holder's status", {.call = faultyseam::kOpen, .n = 3}, HolderKind::kUnknown},
      {"its program's name", {.call = faultyseam::kOpen, .n = 4}, HolderKind::kUnknown},
      {"the other holder's status", {.call = faultyseam::kOpen, .n = 5}, HolderKind::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const faultyseam::Faulty seam(c.plan);
    FolderLock lock;
    LockHolder told;
    told.process = -2;  // overwritten whatever it finds
    EXPECT_EQ(platLockFolder((dir_.path() + "/").c_str(), false, lock, &told), LockResult::kBusy);
    EXPECT_EQ(told.kind, c.kind);
    if (c.kind == HolderKind::kUnknown) {
      EXPECT_EQ(told.process, 0);
      EXPECT_STREQ(told.program, "");
    } else {
      EXPECT_TRUE(told.process == first.pid() || told.process == second.pid()) << told.process;
      EXPECT_STREQ(told.program, "lockholder");
    }
    EXPECT_EQ(faultyseam::Injected(), c.plan.call != faultyseam::kCallCount);
  }
}
#endif

// The text of the last failure is each thread's own: a thread that reports one of its own
// meanwhile leaves the text another holds as it was. Numbers the system has no words for are
// told in the caller's room, not in a text of the system's.
TEST(PlatformErrorTextTest, EachThreadKeepsTheTextOfItsOwnLastFailure) {
  constexpr int kMine = 4001, kTheirs = 4002;
  const std::string mineSaid = std::strerror(kMine), theirsSaid = std::strerror(kTheirs);
  errno = kMine;
  const char* mine = platLastErrorText();
  std::string theirs;
  std::thread([&] {
    errno = kTheirs;
    theirs = platLastErrorText();
  }).join();
  EXPECT_EQ(theirs, theirsSaid);
  EXPECT_EQ(std::string(mine), mineSaid);
}

}  // namespace
