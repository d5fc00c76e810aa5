// The last steps of a conversion on disk, with system calls made to fail through the seam:
// after every failure the map is whole under its own name and nothing else is left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "folderlock.h"
#include "mapgen.h"
#include "mapup6.h"
#include "support/errorcapture.h"
#include "support/faultyseam.h"
#include "support/testutil.h"

namespace {

using namespace mapup6;
using errorcapture::raised;
using faultyseam::Plan;

class CommitTest : public ::testing::Test {
 protected:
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

}  // namespace
