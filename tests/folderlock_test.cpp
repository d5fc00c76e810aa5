// A folder held by another program that may write it: the tool says once that it waits,
// waits, and then converts what it finds. The other program is this test, holding the
// folder's lock as a run does.
#include <gtest/gtest.h>

#ifdef __linux__
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform.h"
#include "support/batch.h"
#include "support/tool.h"

namespace {

using namespace batch;

// The line of a run that waits for this test, which holds the folder's lock as a run does: on
// Linux the run tells that it is another program, which may write the folder; elsewhere the
// host does not tell what holds it.
std::string WaitingForThisTest(const std::string& folder) {
#ifdef __linux__
  std::string name;
  std::getline(std::ifstream("/proc/self/comm"), name);
  return "waiting for " + name + " (process " + std::to_string(getpid()) + "), which holds " +
         folder;
#else
  return "waiting for another mapup6 run in " + folder;
#endif
}

TEST(FolderLockTest, ARunWaitsForTheProgramThatHoldsItsFolderThenConverts) {
  const std::vector<Map> maps = MakeBatch(0, 2);
  TempDir dir;
  WriteBatch(dir, maps);
  mapup6::FolderLock held;
  ASSERT_EQ(mapup6::platLockFolder((dir.path() + "/").c_str(), false, held),
            mapup6::LockResult::kLocked);

  const std::string waiting = WaitingForThisTest(".");
  const tool::Outcome r = tool::RunUntilItSays(dir.path(), {"*.MAP"}, waiting, [&] {
    // it waits now: no map can have been touched
    for (const Map& m : maps) EXPECT_FALSE(testutil::Exists(dir / (m.name + ".MU~")));
    mapup6::platUnlockFolder(held);
  });

  std::string expected = waiting + "\n";
  for (const Map& m : maps) expected += m.name + ".MAP => " + m.name + ".MAP OK.\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exitCode, 0);
  const Files files = testutil::Snapshot(dir.path());
  for (const Map& m : maps) EXPECT_EQ(Locate(files, m), State::kConverted) << m.name;
}

// A folder below the argument's is locked before its search, as the argument's own is: the
// run waits there, before any map of the tree is touched, then converts them all.
TEST(FolderLockTest, ARecursiveRunWaitsForTheProgramThatHoldsAFolderBelow) {
  TempDir dir;
  std::filesystem::create_directories(testutil::FsPath(dir / "maps/ep1"));
  const Map top = MakeBatch(0, 1)[0];
  WriteBatch(dir, {{"maps/" + top.name, top.v5, top.v6}, {"maps/ep1/" + top.name, top.v5, top.v6}});
  mapup6::FolderLock held;
  ASSERT_EQ(mapup6::platLockFolder((dir.path() + "/maps/ep1/").c_str(), false, held),
            mapup6::LockResult::kLocked);

  const std::string separator(1, mapup6::kHostSeparator);
  const std::string ep1 = "maps" + separator + "ep1" + separator;
  const std::string waiting = WaitingForThisTest(ep1);
  Files waited;
  const tool::Outcome r = tool::RunUntilItSays(dir.path(), {"-r", "maps"}, waiting, [&] {
    waited = testutil::Snapshot(dir.path());
    mapup6::platUnlockFolder(held);
  });

  EXPECT_EQ(waited.size(), 2u);  // nothing made or moved while it waits
  const std::string a = "maps" + separator + top.name + ".MAP", b = ep1 + top.name + ".MAP";
  EXPECT_EQ(r.out, waiting + "\n" + a + " => " + a + " OK.\n" + b + " => " + b + " OK.\n");
  EXPECT_EQ(r.exitCode, 0);
  const Files files = testutil::Snapshot(dir.path());
  EXPECT_EQ(files.at("maps/" + top.name + ".MAP"), top.v6);
  EXPECT_EQ(files.at("maps/ep1/" + top.name + ".MAP"), top.v6);
}

}  // namespace
