// The walk below an argument's folder meets a folder that vanishes while it is searched:
// moved away, or made a file, just before the walk opens it from its parent's handle, or
// between its open and its listing, at the moment the system-call seam pins. The walk names
// it, with no word of locks, and converts what it found elsewhere; a folder searched through
// its handle and gone from its name by its maps' turn is named then.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "listing.h"
#include "mapgen.h"
#include "maprules.h"
#include "mapup6.h"
#include "posix_calls.h"
#include "queue.h"
#include "support/capturedconsole.h"
#include "support/errorcapture.h"
#include "support/testutil.h"

namespace {

using namespace mapup6;
using testutil::TempDir;

enum class Moment { kBeforeItsOpen, kBeforeItsListing };
enum class Becomes { kGone, kAFile };

struct VanishCase {
  const char* name;
  Moment moment;
  Becomes becomes;
};

const VanishCase kCases[] = {
    {"moved away before its open", Moment::kBeforeItsOpen, Becomes::kGone},
    {"made a file before its open", Moment::kBeforeItsOpen, Becomes::kAFile},
    {"moved away between its open and its listing", Moment::kBeforeItsListing, Becomes::kGone},
    {"made a file between its open and its listing", Moment::kBeforeItsListing, Becomes::kAFile},
};

// The folder that vanishes, as the platform opens it, where it goes and what takes its name.
struct Vanishing {
  std::string folder, aside;
  Becomes becomes = Becomes::kGone;
  bool done = false;
};
Vanishing gVanishing;

// Takes the folder away once, as the walk opens it (`name` relative to its parent's handle) or
// as its listing begins (`listed`: the folder the listing reads).
void VanishAt(const std::string& opened) {
  if (gVanishing.done || opened != gVanishing.folder) return;
  gVanishing.done = true;
  std::filesystem::rename(gVanishing.folder, gVanishing.aside);
  if (gVanishing.becomes == Becomes::kAFile) testutil::WriteBytes(gVanishing.folder, {1});
}

int OpenVanishing(int dir, const char* path, int flags, mode_t mode) {
  if (dir != AT_FDCWD && (flags & O_DIRECTORY) != 0)
    VanishAt(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(dir)) / path);
  return kRealPosixCalls.openat(dir, path, flags, mode);
}

DIR* OpendirVanishing(int fd) {
  VanishAt(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)));
  return kRealPosixCalls.fdopendir(fd);
}

class WalkTest : public ::testing::Test {
 protected:
  void TearDown() override {
    posixCalls = kRealPosixCalls;
    listForget();
  }
  errorcapture::CaptureErrors capture_;
};

std::string Ok(const std::string& map) {
  return map + " => " + map + " OK.\n";
}

bool Backed(const std::string& map) {
  return testutil::Exists(map.substr(0, map.size() - 3) + "MA5");
}

TEST_F(WalkTest, AFolderThatVanishesWhileItIsSearchedIsNamedAndTheWalkGoesOn) {
  const testutil::Bytes v5 = mapgen::WorkedExample().Image();
  for (const VanishCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const char* map :
         {"maps/A.MAP", "maps/gone/G.MAP", "maps/gone/in/H.MAP", "maps/z/Z.MAP"}) {
      std::filesystem::create_directories(std::filesystem::path(dir / map).parent_path());
      testutil::WriteBytes(dir / map, v5);
    }
    gVanishing = {dir / "maps/gone", dir / "aside", c.becomes, false};
    capture_.Reset();
    listForget();
    if (c.moment == Moment::kBeforeItsOpen)
      posixCalls.openat = OpenVanishing;
    else
      posixCalls.fdopendir = OpendirVanishing;
    std::string out;
    {
      capturedconsole::CapturedConsole console;
      const QueuePlace last = queueEnd();
      ProcessArgument((dir / "maps").c_str(), kMapRules, true);
      ProcessQueue(last);
      out = console.Text();
    }
    posixCalls = kRealPosixCalls;
    EXPECT_TRUE(gVanishing.done);
    const std::string a = dir / "maps/A.MAP", z = dir / "maps/z/Z.MAP";
    if (c.moment == Moment::kBeforeItsOpen) {
      EXPECT_EQ(out, dir / "maps/gone vanished while it was searched: skipped\n" + Ok(a) + Ok(z));
    } else {  // searched through its handle; gone from its name by its maps' turn
      const std::string vanished = " vanished while it was searched: skipped\n";
      std::string expected = Ok(a);
      for (const char* folder : {"maps/gone/", "maps/gone/in/"})
        expected += dir / folder + vanished;
      EXPECT_EQ(out, expected + Ok(z));
    }
    EXPECT_EQ(errorcapture::raised.count, 0);
    EXPECT_TRUE(Backed(a));
    EXPECT_TRUE(Backed(z));
    EXPECT_FALSE(Backed(dir / "aside/G.MAP"));
    EXPECT_FALSE(Backed(dir / "aside/in/H.MAP"));
  }
}

}  // namespace
