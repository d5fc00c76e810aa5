// A folder held by another run: the tool says once that it waits, waits, and then converts
// what it finds. The other run is this test, holding the folder's lock as a run does.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "platform.h"
#include "support/batch.h"
#include "support/tool.h"

namespace {

using namespace batch;

TEST(FolderLockTest, ARunWaitsForTheRunThatHoldsItsFolderThenConverts) {
  const std::vector<Map> maps = MakeBatch(0, 2);
  TempDir dir;
  WriteBatch(dir, maps);
  mapup6::FolderLock held;
  ASSERT_EQ(mapup6::platLockFolder((dir.path() + "/").c_str(), false, held),
            mapup6::LockResult::kLocked);

  const std::string waiting = "waiting for another mapup6 run in .";
  // Told once: when the run says it waits, or else when it ends without waiting.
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
    r = tool::Run(dir.path(), {"*.MAP"}, options);
    tell();
  });
  saidSo.get_future().wait();  // it waits now: no map can have been touched
  for (const Map& m : maps) EXPECT_FALSE(testutil::Exists(dir / (m.name + ".MU~")));
  mapup6::platUnlockFolder(held);
  run.join();

  std::string expected = waiting + "\n";
  for (const Map& m : maps) expected += m.name + ".MAP => " + m.name + ".MAP OK.\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exitCode, 0);
  const Files files = testutil::Snapshot(dir.path());
  for (const Map& m : maps) EXPECT_EQ(Locate(files, m), State::kConverted) << m.name;
}

}  // namespace
