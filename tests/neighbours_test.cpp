// Another program saves a map while a group holds it, through the system-call seam: at each
// step of the group, whatever the save, the map is left as that program left it, nothing of
// the run is left beside it, and the maps before it and after it are settled as ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "folderlock.h"
#include "mapgen.h"
#include "maprules.h"
#include "mapup6.h"
#include "posix_calls.h"
#include "queue.h"
#include "support/batch.h"
#include "support/capturedconsole.h"
#include "support/errorcapture.h"

namespace {

using namespace mapup6;
using batch::Converted;
using errorcapture::raised;
using testutil::Bytes;
using testutil::Exists;
using testutil::ReadBytes;
using testutil::TempDir;

// How the other program saves the map.
enum class Save {
  kByRename,  // a new file renamed over it, as most editors save
  kInPlace,   // the same file rewritten
  kVersion6,  // a version-6 map renamed over it
  kRemove,    // removed
};

// When, in the run, it saves the map M1 of the group M0, M1, M2.
enum class Moment {
  kAfterTheRead,       // as the run makes M1's new file
  kAtTheFlush,         // as the run flushes the group's first new file
  kAtTheBackupRename,  // as the run renames M1 to its backup, after looking at it
  kBetweenTheRenames,  // as the run renames M1's new file to M1
};

struct Trial {
  Save save;
  Moment moment;
};

Trial gTrial;
std::string gDir;
bool gSaved = false;
const Bytes kEdited = mapgen::RandomMap(7, 4, 12, 3, 1).Image();
// Converted before any run: during one, the map tables are the run's converter's.
const Bytes kEditedV6 = Converted(kEdited);

void WriteFile(const std::string& path, const Bytes& bytes, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | flags, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The other program's save, made once, with the calls of the host itself.
void SaveNow() {
  if (gSaved) return;
  gSaved = true;
  const std::string map = gDir + "/M1.MAP", fresh = gDir + "/edited.tmp";
  switch (gTrial.save) {
    case Save::kByRename:
      WriteFile(fresh, kEdited, O_TRUNC);
      ::rename(fresh.c_str(), map.c_str());
      break;
    case Save::kInPlace:
      WriteFile(map, kEdited, O_TRUNC);
      break;
    case Save::kVersion6:
      WriteFile(fresh, kEditedV6, O_TRUNC);
      ::rename(fresh.c_str(), map.c_str());
      break;
    case Save::kRemove:
      ::unlink(map.c_str());
      break;
  }
}

bool EndsWith(std::string_view path, std::string_view end) {
  return path.size() >= end.size() && path.substr(path.size() - end.size()) == end;
}

int Open(int dir, const char* path, int flags, mode_t mode) {
  if (gTrial.moment == Moment::kAfterTheRead && (flags & O_CREAT) != 0 && EndsWith(path, "M1.MU~"))
    SaveNow();
  return kRealPosixCalls.openat(dir, path, flags, mode);
}

int Fsync(int fd) {
  if (gTrial.moment == Moment::kAtTheFlush) SaveNow();
  return kRealPosixCalls.fsync(fd);
}

int Renameat2(int d1, const char* from, int d2, const char* to, unsigned flags) {
  if ((gTrial.moment == Moment::kAtTheBackupRename && EndsWith(from, "M1.MAP")) ||
      (gTrial.moment == Moment::kBetweenTheRenames && EndsWith(from, "M1.MU~")))
    SaveNow();
  return kRealPosixCalls.renameat2(d1, from, d2, to, flags);
}

// What the other program left under M1.MAP; null when it left nothing.
const Bytes* Saved() {
  switch (gTrial.save) {
    case Save::kByRename:
    case Save::kInPlace:
      return &kEdited;
    case Save::kVersion6:
      return &kEditedV6;
    case Save::kRemove:
      break;
  }
  return nullptr;
}

std::string OkLine(const std::string& path) {
  return path + " => " + path + " OK.";
}

TEST(NeighboursTest, AMapSavedAtAnyStepOfItsGroupIsLeftAsTheOtherProgramLeftIt) {
  const Trial trials[] = {
      {Save::kByRename, Moment::kAfterTheRead},
      {Save::kInPlace, Moment::kAfterTheRead},
      {Save::kVersion6, Moment::kAfterTheRead},
      {Save::kRemove, Moment::kAfterTheRead},
      {Save::kByRename, Moment::kAtTheFlush},
      {Save::kInPlace, Moment::kAtTheFlush},
      {Save::kVersion6, Moment::kAtTheFlush},
      {Save::kRemove, Moment::kAtTheFlush},
      {Save::kByRename, Moment::kAtTheBackupRename},
      {Save::kInPlace, Moment::kAtTheBackupRename},
      {Save::kVersion6, Moment::kAtTheBackupRename},
      {Save::kRemove, Moment::kAtTheBackupRename},
      // Between the renames the map's name is free: a save there makes a file of that name.
      {Save::kByRename, Moment::kBetweenTheRenames},
      {Save::kVersion6, Moment::kBetweenTheRenames},
  };
  errorcapture::CaptureErrors capture;
  for (const Trial& trial : trials) {
    SCOPED_TRACE(testing::Message() << "save " << static_cast<int>(trial.save) << " at moment "
                                    << static_cast<int>(trial.moment));
    TempDir dir;
    const std::vector<batch::Map> maps = {{"M0", mapgen::RandomMap(1, 3, 8, 3, 1).Image(), {}},
                                          {"M1", mapgen::RandomMap(2, 3, 8, 3, 1).Image(), {}},
                                          {"M2", mapgen::RandomMap(3, 3, 8, 3, 1).Image(), {}}};
    batch::WriteBatch(dir, maps);
    gTrial = trial;
    gDir = dir.path();
    gSaved = false;
    posixCalls.openat = Open;
    posixCalls.fsync = Fsync;
    posixCalls.renameat2 = Renameat2;
    capture.Reset();
    leaveFolder();
    std::string out;
    {
      capturedconsole::CapturedConsole console;
      const QueuePlace last = queueEnd();
      ProcessArgument((dir / "*.MAP").c_str(), kMapRules);
      ProcessQueue(last);
      out = console.Text();
    }
    posixCalls = kRealPosixCalls;
    ASSERT_TRUE(gSaved);

    // M0, settled before M1: converted, its line true. M2, after it: as it was.
    const std::string m0 = dir / "M0.MAP";
    EXPECT_EQ(out.rfind(OkLine(m0) + "\n", 0), 0u) << out;
    EXPECT_EQ(ReadBytes(dir / "M0.MAP"), Converted(maps[0].v5));
    EXPECT_EQ(ReadBytes(dir / "M0.MA5"), maps[0].v5);
    EXPECT_EQ(ReadBytes(dir / "M2.MAP"), maps[2].v5);
    EXPECT_FALSE(Exists(dir / "M2.MA5"));
    // M1: never "OK.", its error says what happened, and the other program's file is in place.
    const std::string m1 = dir / "M1.MAP";
    EXPECT_EQ(out.find(OkLine(m1)), std::string::npos) << out;
    EXPECT_EQ(raised.line, 806);
    const Bytes* saved = Saved();
    EXPECT_EQ(Exists(m1), saved != nullptr);
    if (saved != nullptr && Exists(m1)) {
      EXPECT_EQ(ReadBytes(m1), *saved);
    }
    // Nothing of the run beside it; the original stays only where the other program made a
    // new map beside the backup, there being no name to put it back under.
    EXPECT_FALSE(Exists(dir / "M1.MU~"));
    EXPECT_FALSE(Exists(dir / "M2.MU~"));
    if (trial.moment == Moment::kBetweenTheRenames) {
      EXPECT_EQ(ReadBytes(dir / "M1.MA5"), maps[1].v5);
    } else {
      EXPECT_FALSE(Exists(dir / "M1.MA5"));
    }
  }
}

// What the commit gave the new file, as the seam saw it.
struct Given {
  mode_t created = 0;  // the mode of the new file as it was made
  mode_t mode = 0;     // as fchmod set it
  uid_t owner = 0;
  std::vector<std::string> attributes;  // the names fsetxattr set
};
Given gGiven;
std::string gTarget;  // what the map's name is turned into a link to, as its new file is made

int OpenSwappingTheMap(int dir, const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) != 0 && EndsWith(path, "E1.MU~")) {
    gGiven.created = mode;
    const std::string map = gDir + "/E1.MAP";
    ::rename(map.c_str(), (gDir + "/away").c_str());
    EXPECT_EQ(::symlink(gTarget.c_str(), map.c_str()), 0);
  }
  return kRealPosixCalls.openat(dir, path, flags, mode);
}
int FchmodRecorded(int fd, mode_t mode) {
  gGiven.mode = mode;
  return kRealPosixCalls.fchmod(fd, mode);
}
int FchownRecorded(int fd, uid_t owner, gid_t group) {
  gGiven.owner = owner;
  return kRealPosixCalls.fchown(fd, owner, group);
}
int FsetxattrRecorded(int fd, const char* name, const void* value, size_t size, int flags) {
  gGiven.attributes.emplace_back(name);
  return kRealPosixCalls.fsetxattr(fd, name, value, size, flags);
}

// The map's name turned into a link to another user's file after the map was read: its new
// file takes the mode, owner and attributes of the map that was read, none of the link's
// target, and can be opened by no one else while it is made; the run then finds the map
// changed and leaves the link as it is.
TEST(NeighboursTest, AMapTurnedIntoALinkGivesItsNewFileNothingOfTheLinksTarget) {
  struct Case {
    const char* name;
    mode_t targetMode;
  };
  const Case cases[] = {{"a file anyone may read and write", 0666},
                        {"a set-user-id program", 04755}};
  errorcapture::CaptureErrors capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, elsewhere;
    const std::string map = dir / "E1.MAP";
    testutil::WriteBytes(map, mapgen::WorkedExample().Image());
    ASSERT_EQ(::chmod(map.c_str(), 0640), 0);
    if (::setxattr(map.c_str(), "user.mine", "m", 1, 0) != 0) GTEST_SKIP() << "no user attributes";
    gTarget = elsewhere / "target";
    testutil::WriteBytes(gTarget, Bytes{1, 2, 3});
    ASSERT_EQ(::setxattr(gTarget.c_str(), "user.theirs", "t", 1, 0), 0);
    ASSERT_EQ(::chown(gTarget.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(gTarget.c_str(), c.targetMode), 0);
    gDir = dir.path();
    gGiven = {};
    posixCalls.openat = OpenSwappingTheMap;
    posixCalls.fchmod = FchmodRecorded;
    posixCalls.fchown = FchownRecorded;
    posixCalls.fsetxattr = FsetxattrRecorded;
    capture.Reset();
    leaveFolder();
    {
      capturedconsole::QuietConsole quiet;
      const QueuePlace last = queueEnd();
      ProcessArgument(map.c_str(), kMapRules);
      ProcessQueue(last);
    }
    posixCalls = kRealPosixCalls;
    EXPECT_EQ(gGiven.created & 07777, 0600u);
    EXPECT_EQ(gGiven.mode, 0640u);
    EXPECT_EQ(gGiven.owner, ::getuid());
    EXPECT_EQ(gGiven.attributes, std::vector<std::string>{"user.mine"});
    EXPECT_EQ(raised.line, 806);
    EXPECT_FALSE(Exists(dir / "E1.MU~"));
    EXPECT_FALSE(Exists(dir / "E1.MA5"));
    struct stat st;
    ASSERT_EQ(::lstat(map.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadBytes(gTarget), (Bytes{1, 2, 3}));
  }
}

}  // namespace
