// A folder's lock held by a process of another user (Linux, as root): a run waits only for a
// holder that may write the folder, saying what it is, and goes on beside one that cannot,
// saying so. The holder is a child of this test that took the lock as a user made for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "support/batch.h"
#include "support/lockholder.h"
#include "support/programs.h"
#include "support/tool.h"

namespace {

using namespace batch;
using lockholder::Holder;
using lockholder::TestUser;

constexpr gid_t kOtherGroup = 4242;  // among the holder's other groups, of no user's own
constexpr uid_t kNobody = 65534;

enum class Owner { kRoot, kHolder, kNobody };
enum class Group { kRoot, kHolders, kOther };
enum class Expect { kGoesOn, kWaitsForProgram, kWaitsForRun };

struct HolderCase {
  const char* what;
  mode_t mode;
  Owner owner = Owner::kRoot;
  Group group = Group::kRoot;
  std::string acl = {};             // setfacl -m's entries, "USER" and "GROUP" for the holder's
  const char* name = "lockholder";  // what the holder's process is named
  bool overrides = false;           // it may pass by file permissions
  bool runAsNobody = false;         // the run is not root's, in a folder of nobody's
  Expect expect = Expect::kGoesOn;
};

class FolderLockHolderTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!user_.made()) GTEST_SKIP() << user_.why() << ": not tested";
    setfacl_ = programs::Find("setfacl");
  }

  // The folder made as the case says, with two maps, and the lock taken by the holder.
  void Prepare(const HolderCase& c, const TempDir& dir, std::unique_ptr<Holder>& holder) {
    WriteBatch(dir, maps_);
    const uid_t owner = c.owner == Owner::kRoot     ? 0
                        : c.owner == Owner::kHolder ? user_.uid()
                                                    : kNobody;
    const gid_t group = c.group == Group::kRoot      ? 0
                        : c.group == Group::kHolders ? user_.gid()
                                                     : kOtherGroup;
    if (c.runAsNobody) {
      for (const Map& m : maps_) ASSERT_EQ(chown((dir / (m.name + ".MAP")).c_str(), kNobody, 0), 0);
    }
    ASSERT_EQ(chown(dir.path().c_str(), owner, group), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), c.mode), 0);
    if (!c.acl.empty()) {
      std::string entries = c.acl;
      for (const auto& [from, to] :
           {std::pair<std::string, std::string>{"USER", std::to_string(user_.uid())},
            {"GROUP", std::to_string(user_.gid())}})
        for (std::size_t at = entries.find(from); at != std::string::npos; at = entries.find(from))
          entries.replace(at, from.size(), to);
      ASSERT_EQ(testutil::Run({setfacl_, "-m", entries, dir.path()}).exitCode, 0) << entries;
    }
    holder = std::make_unique<Holder>(
        dir.path(),
        lockholder::Identity{user_.uid(), user_.gid(), {kOtherGroup}, c.overrides, c.name});
    ASSERT_TRUE(holder->holds()) << holder->why();
  }

  // The line the run begins with, before its maps' lines.
  static std::string FirstLine(const HolderCase& c, const Holder& holder) {
    const std::string held =
        std::string(c.name) + " (process " + std::to_string(holder.pid()) + ")";
    switch (c.expect) {
      case Expect::kGoesOn:
        return ". is held by " + held + ", which cannot write it: going on without waiting\n";
      case Expect::kWaitsForProgram:
        return "waiting for " + held + ", which holds .\n";
      case Expect::kWaitsForRun:
        break;
    }
    return "waiting for another mapup6 run in .\n";
  }

  // Runs the tool with `args` beside the holder, which lets go once the run waits (it says so,
  // or the kernel shows it waiting) or else once it has ended; then the result, and in `seen`
  // the folder as it was then.
  static testutil::RunResult RunBeside(const HolderCase& c, const TempDir& dir, Holder& holder,
                                       const std::vector<std::string>& args, Files& seen) {
    TempDir bin;
    testutil::RunOptions options;
    std::vector<std::string> argv = {
        c.runAsNobody ? testutil::RunUnprivileged(MAPUP6_BIN, bin, options) : MAPUP6_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return tool::RunUntil(
        argv, tool::In(dir.path(), options), "\nwaiting for ",
        [&] {
          seen = testutil::Snapshot(dir.path());
          holder.Release();
        },
        [&] { return lockholder::SomeoneWaits(dir.path()); });
  }

  TestUser user_;
  std::string setfacl_;
  const std::vector<Map> maps_ = MakeBatch(0, 2);
};

// What a holder may do in the folder decides, as the kernel decides it for that holder: its
// user, its groups, the access list, its powers; never the name its process shows.
TEST_F(FolderLockHolderTest, ARunWaitsOnlyForAHolderThatMayWriteTheFolder) {
  const HolderCase cases[] = {
      {.what = "only reads", .mode = 0755},
      {.what = "only reads, named as the tool", .mode = 0755, .name = "mapup6"},
      {.what = "outside the group that may write", .mode = 0775},
      {.what = "the folder's group may write",
       .mode = 0775,
       .group = Group::kHolders,
       .expect = Expect::kWaitsForProgram},
      {.what = "one of its other groups may write",
       .mode = 0775,
       .group = Group::kOther,
       .expect = Expect::kWaitsForProgram},
      {.what = "anyone may write", .mode = 0757, .expect = Expect::kWaitsForProgram},
      {.what = "owns the folder that no one may write",
       .mode = 0555,
       .owner = Owner::kHolder,
       .expect = Expect::kWaitsForProgram},
      {.what = "the access list lets it write",
       .mode = 0755,
       .acl = "u:USER:rwx",
       .expect = Expect::kWaitsForProgram},
      {.what = "the access list's mask keeps it from writing",
       .mode = 0755,
       .acl = "u:USER:rwx,m::r-x"},
      {.what = "the access list lets its group write",
       .mode = 0755,
       .acl = "g:GROUP:rwx",
       .expect = Expect::kWaitsForProgram},
      {.what = "may pass by file permissions",
       .mode = 0755,
       .overrides = true,
       .expect = Expect::kWaitsForProgram},
      {.what = "may write, named as the tool",
       .mode = 0775,
       .group = Group::kHolders,
       .name = "mapup6",
       .expect = Expect::kWaitsForRun},
      {.what = "only reads, beside a run that is not root's",
       .mode = 0755,
       .owner = Owner::kNobody,
       .runAsNobody = true},
      {.what = "may write, beside a run that is not root's",
       .mode = 0775,
       .owner = Owner::kNobody,
       .group = Group::kHolders,
       .runAsNobody = true,
       .expect = Expect::kWaitsForProgram},
  };
  for (const HolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.acl.empty() && setfacl_.empty()) {
      std::printf("[ note     ] setfacl is not installed: %s not tested\n", c.what);
      continue;
    }
    TempDir dir;
    std::unique_ptr<Holder> holder;
    Prepare(c, dir, holder);
    if (HasFatalFailure()) return;
    const std::string first = FirstLine(c, *holder);
    Files seen;
    const tool::Outcome r = tool::WithoutBanner(RunBeside(c, dir, *holder, {"*.MAP"}, seen));

    std::string expected = first;
    for (const Map& m : maps_) expected += m.name + ".MAP => " + m.name + ".MAP OK.\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exitCode, 0);
    // Held until the run said it waits: nothing touched by then; else the run ended beside it.
    const State then = c.expect == Expect::kGoesOn ? State::kConverted : State::kOriginal;
    for (const Map& m : maps_) EXPECT_EQ(Locate(seen, m), then) << m.name;
    const Files files = testutil::Snapshot(dir.path());
    for (const Map& m : maps_) EXPECT_EQ(Locate(files, m), State::kConverted) << m.name;
  }
}

// A front end reads the holder from the records: the folder, the program, its process.
TEST_F(FolderLockHolderTest, TheRecordsNameTheHolder) {
  const HolderCase cases[] = {
      {.what = "only reads", .mode = 0755},
      {.what = "may write",
       .mode = 0775,
       .group = Group::kHolders,
       .expect = Expect::kWaitsForProgram},
  };
  for (const HolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::unique_ptr<Holder> holder;
    Prepare(c, dir, holder);
    if (HasFatalFailure()) return;
    const std::string kind = c.expect == Expect::kGoesOn ? "not-waiting" : "waiting-for";
    const std::string record = kind + "\t.\tlockholder\t" + std::to_string(holder->pid()) + "\n";
    Files seen;  // records leave once the maps are queued, after the wait: the kernel shows it
    const testutil::RunResult r = RunBeside(c, dir, *holder, {"--porcelain", "*.MAP"}, seen);

    std::string expected = "queued\t2\n" + record;
    for (const Map& m : maps_) expected += "written\t" + m.name + ".MAP\n";
    for (const Map& m : maps_) expected += "converted\t" + m.name + ".MAP\n";
    expected += "summary\tconverted=2\tskipped=0\tfailed=0\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exitCode, 0);
  }
}

// Runs over sibling folders at once (`xargs -P 15 -n 1 mapup6 -q`): a run over sub1, stopped
// in its look beside its argument in ./ (its first read of a folder's entries), holds no lock
// there, so a run over sub2 neither waits nor says it waits in ./; each converts its own maps.
TEST(FolderLockSiblingsTest, ALookBesideTheArgumentTakesNoLock) {
  const std::string strace = programs::Find("strace");
  if (strace.empty() || !programs::CanTrace(strace)) GTEST_SKIP() << "no strace that may trace";
  TempDir dir;
  std::vector<Map> maps = MakeBatch(0, 2);
  maps[0].name = "sub1/A";
  maps[1].name = "sub2/B";
  for (const char* sub : {"sub1", "sub2"}) ASSERT_EQ(mkdir((dir / sub).c_str(), 0755), 0);
  WriteBatch(dir, maps);
  int log[2];
  ASSERT_EQ(pipe2(log, O_CLOEXEC), 0);
  std::fflush(nullptr);
  const pid_t first = fork();
  if (first == 0) {
    setpgid(0, 0);  // strace and the tool, resumed together
    dup2(log[1], STDERR_FILENO);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    unsetenv("DEBUG");
    setenv("ASAN_OPTIONS", programs::AsanOptionsUnderTracer().c_str(), 1);
    execl(strace.c_str(), "strace", "-qq", "-e", "trace=getdents64", "-e",
          "inject=getdents64:signal=SIGSTOP:when=1", "--", MAPUP6_BIN, "-q", "sub1",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(log[1]);
  FILE* trace = fdopen(log[0], "r");
  bool stopped = false;
  char line[4096];
  while (!stopped && std::fgets(line, sizeof line, trace) != nullptr)
    stopped = std::string(line) == "--- stopped by SIGSTOP ---\n";
  ASSERT_TRUE(stopped);

  const testutil::RunResult second = tool::RunUntil(
      {MAPUP6_BIN, "sub2"}, tool::In(dir.path()), "waiting for ", [&] { kill(-first, SIGCONT); },
      [&] { return lockholder::SomeoneWaits(dir.path()); });
  while (std::fgets(line, sizeof line, trace) != nullptr) {
  }
  std::fclose(trace);
  int status = 0;
  waitpid(first, &status, 0);
  EXPECT_EQ(tool::WithoutBanner(second).out, "sub2/B.MAP => sub2/B.MAP OK.\n");
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const Files after = testutil::Snapshot(dir.path());
  for (const Map& m : maps) EXPECT_EQ(Locate(after, m), State::kConverted) << m.name;
}

}  // namespace
