// The last steps of a conversion on disk, with system calls made to fail through the seam:
// after every failure the map is whole under its own name and nothing else is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "folderlock.h"
#include "mapgen.h"
#include "mapup6.h"
#include "posix_calls.h"
#include "support/errorcapture.h"
#include "support/faultyseam.h"
#include "support/testutil.h"

namespace {

using namespace mapup6;
using errorcapture::raised;
using faultyseam::Plan;

class CommitTest : public ::testing::Test {
 protected:
  void TearDown() override { posixCalls = kRealPosixCalls; }
  errorcapture::CaptureErrors capture_;
};

// After the renames the map is converted, but a folder that cannot be flushed may lose them
// in a power cut: the run ends with its error, never with "OK.".
TEST_F(CommitTest, AFolderThatCannotBeFlushedIsAnErrorAfterTheRenames) {
  testutil::TempDir dir;
  const std::string map = dir / "LEVEL1.MAP";
  const testutil::Bytes original = mapgen::WorkedExample().Image();
  testutil::WriteBytes(map, original);
  {
    const faultyseam::Faulty seam({.call = faultyseam::kFsync, .n = 2});
    ProcessFile(map.c_str(), dir.path().size() + 1);
  }
  std::fflush(stdout);
  EXPECT_EQ(raised.line, 804);
  const auto files = testutil::Snapshot(dir.path());
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("LEVEL1.MA5"), original);
}

// When the new map cannot take the map's name and the original cannot go back under it either,
// the error says where each is, and a second run finishes the map.
TEST_F(CommitTest, ARenameThatCannotBeUndoneSaysWhereTheOriginalAndTheNewMapAre) {
  testutil::TempDir dir;
  const std::string map = dir / "LEVEL1.MAP";
  const testutil::Bytes original = mapgen::WorkedExample().Image();
  testutil::WriteBytes(map, original);
  leaveFolder();
  {
    const faultyseam::Faulty seam({.call = faultyseam::kRenameat2, .n = 2, .persistent = true});
    ProcessFile(map.c_str(), dir.path().size() + 1);
  }
  std::fflush(stdout);
  EXPECT_EQ(raised.line, 802);
  EXPECT_EQ(raised.description, "unable to give new MAP file its name: the original is under " +
                                    dir / "LEVEL1.MA5" + " and the new map under " +
                                    dir / "LEVEL1.MU~" + ": run again to finish");
  auto files = testutil::Snapshot(dir.path());
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("LEVEL1.MA5"), original);
  EXPECT_TRUE(files.count("LEVEL1.MU~"));
  capture_.Reset();
  ProcessFile(map.c_str(), dir.path().size() + 1);  // as the line says
  std::fflush(stdout);
  EXPECT_EQ(raised.count, 0);
  files = testutil::Snapshot(dir.path());
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("LEVEL1.MA5"), original);
  EXPECT_TRUE(files.count("LEVEL1.MAP"));
}

TEST_F(CommitTest, EveryFailureLeavesTheOriginalAloneUnderItsName) {
  struct Case {
    const char* name;
    Plan plan;
    slong line;
  };
  using namespace faultyseam;
  constexpr slong kFolderSkipped = -1;
  const Case cases[] = {
      {"opening the folder", {.call = kOpen, .n = 1}, kFolderSkipped},
      {"a handle of the folder for its lock", {.call = kFcntl, .n = 1}, 0},  // goes on without it
      // A lock the file system refuses goes on without it; one that fails for the device skips
      // the folder as one that cannot be opened.
      {"locking the folder, refused", {.call = kFlock, .n = 1, .error = ENOLCK}, 0},
      {"locking the folder, failed", {.call = kFlock, .n = 1}, kFolderSkipped},
      {"opening the map", {.call = kOpen, .n = 2}, 394},
      {"creating the new file", {.call = kOpen, .n = 3}, 796},
      {"writing the new file", {.call = kWrite, .n = 1}, 799},
      {"closing the new file", {.call = kClose, .n = 1}, 799},
      {"closing the map, held until its commit", {.call = kClose, .n = 2}, 0},  // nothing lost
      {"giving it the original's mode", {.call = kFchmod, .n = 1}, 799},
      {"renaming the original to its backup", {.call = kRenameat2, .n = 1}, 791},
      {"renaming the new file into place", {.call = kRenameat2, .n = 2}, 802},
      {"flushing the new file to the device", {.call = kFsync, .n = 1}, 800},
  };
  const testutil::Bytes original = mapgen::WorkedExample().Image();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    const std::string map = dir / "LEVEL1.MAP";
    testutil::WriteBytes(map, original);
    capture_.Reset();
    leaveFolder();  // each case takes its folder's lock afresh, with the same calls
    {
      const Faulty seam(c.plan);
      ProcessFile(map.c_str(), dir.path().size() + 1);
    }
    std::fflush(stdout);
    if (c.line == kFolderSkipped) {  // named, and nothing of it touched
      EXPECT_EQ(raised.count, 0);
      EXPECT_EQ(testutil::Snapshot(dir.path()).size(), 1u);
      EXPECT_EQ(testutil::ReadBytes(map), original);
      continue;
    }
    if (c.line == 0) {
      EXPECT_EQ(raised.count, 0);
      EXPECT_EQ(testutil::Snapshot(dir.path()).size(), 2u);
      continue;
    }
    EXPECT_EQ(raised.line, c.line);
    const auto files = testutil::Snapshot(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.at("LEVEL1.MAP"), original);
  }
}

// The device as it goes at the rename of the map to its backup: from then on every call on a
// name fails with gDeadError, as on a file system shut down or a FUSE daemon killed. With
// gRemovedError set instead, the map is removed just before the rename, which then fails so.
int gDeadError = 0;
int gRemovedError = 0;
bool gDead = false;

int RenameAtTheEnd(int d1, const char* a, int, const char*, unsigned) {
  if (gRemovedError != 0) {
    unlinkat(d1, a, 0);
    errno = gRemovedError;
    return -1;
  }
  gDead = true;
  errno = gDeadError;
  return -1;
}

int FstatatOfADeadDevice(int dir, const char* name, struct stat* st, int flags) {
  if (!gDead) return kRealPosixCalls.fstatat(dir, name, st, flags);
  errno = gDeadError;
  return -1;
}

int UnlinkatOfADeadDevice(int dir, const char* name, int flags) {
  if (!gDead) return kRealPosixCalls.unlinkat(dir, name, flags);
  errno = gDeadError;
  return -1;
}

// A rename that fails is the device's unless the map's name is not there: only a map that is
// gone was changed by another program (806); a look that fails as the rename did says the
// device's reason (791), and the new file, which cannot be removed either, stays for a second run.
TEST_F(CommitTest, ARenameOnADeviceThatFailedIsTheDevicesNotAChangeOfTheMap) {
  const struct {
    const char* name;
    int dead, removed;
    slong line;
    std::string text;  // before the new file's part of the line
  } cases[] = {
      {"an input/output error", EIO, 0, 791,
       "unable to rename MAP file to its MA5 backup (Input/output error)"},
      {"a FUSE daemon gone", ENOTCONN, 0, 791,
       "unable to rename MAP file to its MA5 backup (Transport endpoint is not connected)"},
      {"the map removed meanwhile", 0, ENOENT, 806,
       "map changed while it was being converted: left as it is, run again"},
  };
  const testutil::Bytes original = mapgen::WorkedExample().Image();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    const std::string map = dir / "LEVEL1.MAP";
    testutil::WriteBytes(map, original);
    capture_.Reset();
    leaveFolder();
    gDeadError = c.dead;
    gRemovedError = c.removed;
    gDead = false;
    posixCalls.renameat2 = RenameAtTheEnd;
    posixCalls.fstatat = FstatatOfADeadDevice;
    posixCalls.unlinkat = UnlinkatOfADeadDevice;
    ProcessFile(map.c_str(), dir.path().size() + 1);
    posixCalls = kRealPosixCalls;
    std::fflush(stdout);
    EXPECT_EQ(raised.line, c.line);
    const auto files = testutil::Snapshot(dir.path());
    if (c.removed != 0) {
      EXPECT_EQ(raised.description, c.text);
      EXPECT_TRUE(files.empty());  // as the other program left it: its new file removed
      continue;
    }
    EXPECT_EQ(raised.description, c.text + ": its new file " + dir / "LEVEL1.MU~" +
                                      " stays beside the map (a second run removes it)");
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at("LEVEL1.MAP"), original);
  }
}

// The map's name alone on a device that fails: its open and every look at it.
int OpenOfAFailedName(int dir, const char* name, int flags, mode_t mode) {
  if (std::string_view(name).ends_with("LEVEL1.MAP")) {
    errno = EIO;
    return -1;
  }
  return kRealPosixCalls.openat(dir, name, flags, mode);
}

int FstatatOfAFailedName(int dir, const char* name, struct stat* st, int flags) {
  if (std::string_view(name).ends_with("LEVEL1.MAP")) {
    errno = EIO;
    return -1;
  }
  return kRealPosixCalls.fstatat(dir, name, st, flags);
}

// A map that cannot be opened or looked at is no missing map, even with a leftover of an
// interrupted run beside it: its error is told, and nothing is taken for that run's.
TEST_F(CommitTest, AMapThatCannotBeLookedAtIsNotTakenForAMissingOne) {
  testutil::TempDir dir;
  const std::string map = dir / "LEVEL1.MAP";
  const testutil::Bytes original = mapgen::WorkedExample().Image();
  testutil::WriteBytes(map, original);
  testutil::WriteBytes(dir / "LEVEL1.MU~", {});
  leaveFolder();
  posixCalls.openat = OpenOfAFailedName;
  posixCalls.fstatat = FstatatOfAFailedName;
  ProcessFile(map.c_str(), dir.path().size() + 1);
  posixCalls = kRealPosixCalls;
  std::fflush(stdout);
  EXPECT_EQ(raised.line, 394);
  EXPECT_EQ(testutil::Snapshot(dir.path()).size(), 2u);
}

}  // namespace
