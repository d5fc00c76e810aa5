// A folder that other people can write, worked against while the tool runs: the folder swapped
// for a link to a victim's, or for another folder, after it was listed. The run is held at a
// chosen moment by a fanotify permission event, the swap made, and the run let go: nothing
// outside the folder that was listed is read or written, and the line says what happened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/batch.h"
#include "support/tool.h"

namespace {

using batch::Files;
using batch::Locate;
using batch::Map;
using batch::State;
using testutil::TempDir;

// Holds the first access of the kind `mask` to `path` until Release, and lets every later one
// through. The wait for that access is bounded, so that a run that never makes it fails the
// test instead of hanging it; nothing else depends on time.
class Hold {
 public:
  Hold(const std::string& path, std::uint64_t mask) {
    fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (fd_ >= 0 && fanotify_mark(fd_, FAN_MARK_ADD, mask, AT_FDCWD, path.c_str()) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Hold() { Release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  bool Ready() const { return fd_ >= 0; }

  /// Waits until the access is made and holds it; false when it was not made.
  bool Wait() {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 60'000) != 1) return false;
    return read(fd_, &event_, sizeof event_) >= static_cast<ssize_t>(sizeof event_);
  }

  /// Lets the held access go on, and every later one: the marks go with the group.
  void Release() {
    if (fd_ < 0) return;
    if (event_.fd >= 0) {
      const fanotify_response allow = {event_.fd, FAN_ALLOW};
      (void)!write(fd_, &allow, sizeof allow);
      close(event_.fd);
      event_.fd = -1;
    }
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  fanotify_event_metadata event_ = {0, 0, 0, 0, 0, -1, 0};
};

// What the attacker puts in place of the folder once it has been listed.
enum class Swap {
  kLinkToVictim,   // a link to the victim's private folder
  kAnotherFolder,  // a folder of the attacker's own, with a map of the same name
};

// When the run is held for the swap.
enum class Moment {
  kAtTheMapsOpen,           // the folder still the one the run works in
  kAtTheNextFolderListing,  // the folder left, to be entered again for its maps
};

struct Case {
  const char* name;
  Swap swap;
  Moment moment;
  std::string line;  // of the swapped folder, "" when its map converts where it was listed
  int exitCode;
};

TEST(HostileFoldersTest, AFolderSwappedAfterItsListingIsNeverTheOneWorkedIn) {
  const Case cases[] = {
      {"a link, while the folder is worked in", Swap::kLinkToVictim, Moment::kAtTheMapsOpen, "", 0},
      {"another folder, while the folder is worked in", Swap::kAnotherFolder,
       Moment::kAtTheMapsOpen, "", 0},
      {"a link, before the folder is entered again", Swap::kLinkToVictim,
       Moment::kAtTheNextFolderListing,
       "pack/ is a link to a folder, which is never followed: skipped\n", 1},
      {"another folder, before the folder is entered again", Swap::kAnotherFolder,
       Moment::kAtTheNextFolderListing,
       "pack/ changed while it was searched (another folder is under its name now): skipped\n", 1},
  };
  const std::vector<Map> maps = batch::MakeBatch(0, 2);
  const Map& mine = maps[0];    // the attacker's map in the shared folder
  const Map& theirs = maps[1];  // the victim's map, and the other folder's
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, victim;
    namespace fs = std::filesystem;
    fs::create_directories(dir / "pack");
    fs::create_directories(dir / "other");
    testutil::WriteBytes(dir / "pack/E1.MAP", mine.v5);
    testutil::WriteBytes(dir / "other/O.MAP", theirs.v5);
    testutil::WriteBytes(victim / "E1.MAP", theirs.v5);
    ASSERT_EQ(chown(victim.path().c_str(), 65534, 65534), 0);  // nobody's, and private
    ASSERT_EQ(chmod(victim.path().c_str(), 0700), 0);
    const Files victimBefore = testutil::Snapshot(victim.path());

    const bool atOpen = c.moment == Moment::kAtTheMapsOpen;
    Hold hold(atOpen ? dir / "pack/E1.MAP" : dir / "other",
              atOpen ? FAN_OPEN_PERM : FAN_ACCESS_PERM | FAN_ONDIR);
    if (!hold.Ready()) GTEST_SKIP() << "no fanotify permission events here";
    tool::Outcome r;
    std::thread run([&] { r = tool::Run(dir.path(), {"pack/*.MAP", "other/*.MAP"}); });
    const bool held = hold.Wait();
    EXPECT_TRUE(held) << "the run never reached the moment";
    if (held) {
      fs::rename(dir / "pack", dir / "away");
      if (c.swap == Swap::kLinkToVictim) {
        fs::create_directory_symlink(victim.path(), dir / "pack");
      } else {
        fs::create_directories(dir / "pack");
        testutil::WriteBytes(dir / "pack/E1.MAP", theirs.v5);
      }
    }
    hold.Release();
    run.join();

    EXPECT_EQ(testutil::Snapshot(victim.path()), victimBefore) << "the victim's folder changed";
    const std::string other = "other/O.MAP => other/O.MAP OK.\n";
    if (c.line.empty()) {  // converted where it was listed, whatever its folder is called now
      EXPECT_EQ(r.out, "pack/E1.MAP => pack/E1.MAP OK.\n" + other);
      EXPECT_EQ(Locate(testutil::Snapshot(dir / "away"), {"E1", mine.v5, mine.v6}),
                State::kConverted);
    } else {
      EXPECT_EQ(r.out, c.line + other);
      EXPECT_EQ(testutil::Snapshot(dir / "away"), (Files{{"E1.MAP", mine.v5}}));
    }
    if (c.swap == Swap::kAnotherFolder) {
      EXPECT_EQ(testutil::Snapshot(dir / "pack"), (Files{{"E1.MAP", theirs.v5}}));
    }
    EXPECT_EQ(r.exitCode, c.exitCode);
  }
}

// Under -r, a folder on the walk's way swapped for a link to the victim's tree after it was
// listed, as the walk opens its first subfolder: its next subfolder is opened from the handle
// of the folder that was listed, so the victim's tree is never walked; by its maps' turn the
// names lead elsewhere, and each folder is named and skipped.
TEST(HostileFoldersTest, AFolderOnTheWalksWaySwappedForALinkIsNeverWalked) {
  const std::vector<Map> maps = batch::MakeBatch(0, 1);
  const Map& m = maps[0];
  TempDir dir, victim;
  namespace fs = std::filesystem;
  for (const char* folder : {"share/a/x", "share/a/y"}) fs::create_directories(dir / folder);
  testutil::WriteBytes(dir / "share/a/x/X.MAP", m.v5);
  testutil::WriteBytes(dir / "share/a/y/Y.MAP", m.v5);
  fs::create_directories(victim / "y");
  testutil::WriteBytes(victim / "y/V.MAP", m.v5);
  ASSERT_EQ(chmod(victim.path().c_str(), 0700), 0);
  const Files victimBefore = testutil::Snapshot(victim.path());

  Hold hold(dir / "share/a/x", FAN_OPEN_PERM | FAN_ONDIR);
  if (!hold.Ready()) GTEST_SKIP() << "no fanotify permission events here";
  tool::Outcome r;
  std::thread run([&] { r = tool::Run(dir.path(), {"-r", "share"}); });
  const bool held = hold.Wait();
  EXPECT_TRUE(held) << "the walk never opened share/a/x";
  if (held) {
    fs::rename(dir / "share/a", dir / "share/away");
    fs::create_directory_symlink(victim.path(), dir / "share/a");
  }
  hold.Release();
  run.join();

  EXPECT_EQ(testutil::Snapshot(victim.path()), victimBefore) << "the victim's tree changed";
  EXPECT_EQ(r.out,
            "share/a/x/ vanished while it was searched: skipped\n"
            "share/a/y/ changed while it was searched (another folder is under its name now): "
            "skipped\n");
  EXPECT_EQ(testutil::Snapshot(dir / "share/away"), (Files{{"x/X.MAP", m.v5}, {"y/Y.MAP", m.v5}}));
  EXPECT_EQ(r.exitCode, 1);
}

}  // namespace
