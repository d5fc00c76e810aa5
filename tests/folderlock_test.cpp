// A folder held by another run: the tool says once that it waits, waits, and then converts
// what it finds. The other run is this test, holding the folder's lock as a run does.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "support/batch.h"
#include "support/tool.h"

namespace {

using namespace batch;

// Runs the tool with `args` in `dir` and calls `meanwhile` once it says `waiting` (or else once
// it ended without waiting), while it waits; then its outcome.
template <class Meanwhile>
tool::Outcome RunUntilItWaits(const TempDir& dir, const std::vector<std::string>& args,
                              const std::string& waiting, Meanwhile meanwhile) {
  std::promise<void> saidSo;
  std::atomic<bool> told = false;
  const auto tell = [&] {
    if (!told.exchange(true)) saidSo.set_value();
  };
  testutil::RunOptions options;
  options.onOutput = [&](const std::string& out) {
    if (out.find(waiting) != std::string::npos) tell();
  };
  tool::Outcome r;
  std::thread run([&] {
    r = tool::Run(dir.path(), args, options);
    tell();
  });
  saidSo.get_future().wait();
  meanwhile();
  run.join();
  return r;
}

TEST(FolderLockTest, ARunWaitsForTheRunThatHoldsItsFolderThenConverts) {
  const std::vector<Map> maps = MakeBatch(0, 2);
  TempDir dir;
  WriteBatch(dir, maps);
  mapup6::FolderLock held;
  ASSERT_EQ(mapup6::platLockFolder((dir.path() + "/").c_str(), false, held),
            mapup6::LockResult::kLocked);

  const std::string waiting = "waiting for another mapup6 run in .";
  const tool::Outcome r = RunUntilItWaits(dir, {"*.MAP"}, waiting, [&] {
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
TEST(FolderLockTest, ARecursiveRunWaitsForTheRunThatHoldsAFolderBelow) {
  TempDir dir;
  std::filesystem::create_directories(testutil::FsPath(dir / "maps/ep1"));
  const Map top = MakeBatch(0, 1)[0];
  WriteBatch(dir, {{"maps/" + top.name, top.v5, top.v6}, {"maps/ep1/" + top.name, top.v5, top.v6}});
  mapup6::FolderLock held;
  ASSERT_EQ(mapup6::platLockFolder((dir.path() + "/maps/ep1/").c_str(), false, held),
            mapup6::LockResult::kLocked);

  const std::string separator(1, mapup6::kHostSeparator);
  const std::string ep1 = "maps" + separator + "ep1" + separator;
  const std::string waiting = "waiting for another mapup6 run in " + ep1;
  Files waited;
  const tool::Outcome r = RunUntilItWaits(dir, {"-r", "maps"}, waiting, [&] {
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
