// The restore's steps on disk and what a second run finishes of one, on real folders: the
// original back under the map's name with its own bytes, mode and times; another program's
// save kept at every step; every failure leaving a state that a second run finishes; and the
// leftovers of an interrupted conversion never taken for a restore's.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mapgen.h"
#include "restore.h"
#include "support/batch.h"
#include "support/errorcapture.h"
#ifndef _WIN32
#include "posix_calls.h"
#include "support/faultyseam.h"
#endif

namespace {

using namespace mapup6;
using batch::Converted;
using batch::Files;
using errorcapture::raised;
using testutil::Bytes;
using testutil::Snapshot;
using testutil::TempDir;
using testutil::WriteBytes;

const Bytes kV5 = mapgen::WorkedExample().Image();
// Converted before any run: during one, the map tables are the run's converter's.
const Bytes kV6 = Converted(kV5);
const Bytes kOtherV5 = mapgen::RandomMap(7, 4, 12, 3, 1).Image();
const Bytes kOtherV6 = Converted(kOtherV5);

// What no map is: a header of zeros, as a disk that acknowledged writes it never made leaves.
const Bytes kZeros(64, 0);

// The names of the map E1.MAP in `dir`.
MapNames NamesIn(const TempDir& dir, const std::string& map = "E1.MAP") {
  static MapNames names;  // static: on some hosts a path buffer is too large for the stack
  const std::string path = dir / map;
  EXPECT_EQ(MakeNames(path.c_str(), dir.path().size() + 1, names), HostPathResult::kDone);
  return names;
}

// A converted map as a conversion leaves it: E1.MAP the new map, E1.MA5 its original.
void WriteConverted(const TempDir& dir, const std::string& name = "E1") {
  WriteBytes(dir / (name + ".MAP"), kV6);
  WriteBytes(dir / (name + ".MA5"), kV5);
}

// What the driver knows of the two files once it has read and proven them: each stamped as it
// is opened, before its first byte is read, and held until the restore lets it go.
RestoreFiles Read(const MapNames& names) {
  RestoreFiles files;
  files.backupName = names.bakfilename;
  EXPECT_EQ(platOpenStamped(names.filename, files.map, files.converted), OpenResult::kOpened);
  EXPECT_TRUE(platHold(names.filename, files.map));
  EXPECT_EQ(platOpenStamped(names.bakfilename, files.backup, files.original), OpenResult::kOpened);
  EXPECT_TRUE(platHold(names.bakfilename, files.backup));
  return files;
}

// The steps of one map's restore, as the group runs them for a group of one; the first fault.
Fault Restore(const MapNames& names, RestoreFiles& files, const Bytes& map = kV6) {
  if (const Fault staged = StageRestore(names, map)) {
    DropRestore(files);
    return staged;
  }
  if (const Fault flushed = FlushBackup(files)) return flushed;
  if (const Fault put = PutBackOriginal(names, files)) return put;
  return FlushRestoredFolderOf(names);
}

std::string Text(Fault fault) {
  return fault == nullptr ? "none" : std::to_string(fault->line) + ": " + fault->description;
}

class RestoreTest : public ::testing::Test {
 protected:
#ifndef _WIN32
  void TearDown() override {
    posixCalls = kRealPosixCalls;
  }
#endif
  errorcapture::CaptureErrors capture_;
};

// The original goes back as it is: its bytes, and the mode and time of its last write that it
// had as the backup; nothing else stays in the folder.
TEST_F(RestoreTest, TheOriginalIsBackUnderTheMapsNameWithItsOwnModeAndTimes) {
  TempDir dir;
  WriteConverted(dir);
  namespace fs = std::filesystem;
  const auto backup = testutil::FsPath(dir / "E1.MA5");
  const fs::file_time_type written = fs::last_write_time(backup) - std::chrono::hours(24 * 400);
  fs::last_write_time(backup, written);
#ifndef _WIN32
  ASSERT_EQ(::chmod((dir / "E1.MA5").c_str(), 0640), 0);
#endif
  const MapNames& names = NamesIn(dir);
  RestoreFiles files = Read(names);
  EXPECT_EQ(Text(Restore(names, files)), "none");
  EXPECT_FALSE(files.setAsideLeft);
  EXPECT_EQ(files.map, -1);  // both let go
  EXPECT_EQ(files.backup, -1);
  EXPECT_EQ(Snapshot(dir.path()), (Files{{"E1.MAP", kV5}}));
  EXPECT_EQ(fs::last_write_time(testutil::FsPath(dir / "E1.MAP")), written);
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat((dir / "E1.MAP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
}

// A folder as an interrupted run left it, the rule of a second run that looks at it, and what
// that rule must leave.
struct Leftover {
  const char* name;
  Files before;
  void (*link)(const TempDir&);  // a second name made after `before`, if any
  Finish (*act)(const MapNames&);
  Files after;  // empty: the folder exactly as it was
  Finish finish;
  bool inPlaceOfMap = false;  // SetAsideInPlaceOfMap, looked at before `act`
};

Finish Finishing(const MapNames& names) {
  return FinishRestore(names, names.bakfilename, kV6);
}
Finish RemovingTheLeftover(const MapNames& names) {
  return RemoveSetAsideLeftover(names, kV6);
}
Finish Staging(const MapNames& names) {
  const Fault fault = StageRestore(names, kV6);
  return fault == nullptr ? Finish::kFinished : Finish::kNotProven;
}

void Check(const Leftover& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  for (const auto& [name, bytes] : c.before) WriteBytes(dir / name, bytes);
  if (c.link) c.link(dir);
  const Files before = Snapshot(dir.path());
  const MapNames& names = NamesIn(dir);
  EXPECT_EQ(SetAsideInPlaceOfMap(names), c.inPlaceOfMap);
  if (c.act == Finishing) {
    EXPECT_EQ(CanFinishRestore(names, kV6), c.finish == Finish::kFinished);
  }
  EXPECT_EQ(c.act(names), c.finish);
  EXPECT_EQ(Snapshot(dir.path()), c.after.empty() ? before : c.after);
}

const Files kRestored = {{"E1.MAP", kV5}};
const Files kConvertedMap = {{"E1.MAP", kV6}, {"E1.MA5", kV5}};

// The map set aside and the backup not yet back: finished only when the set-aside file is the
// backup's conversion or no map at all, whatever case its name is in.
TEST_F(RestoreTest, ARestoreStoppedBetweenItsRenamesIsFinishedOnlyFromWhatItSetAside) {
  const Leftover cases[] = {
      {"the new map set aside",
       {{"E1.MR~", kV6}, {"E1.MA5", kV5}},
       {},
       Finishing,
       kRestored,
       Finish::kFinished,
       true},
      {"in another case",
       {{"e1.mr~", kV6}, {"E1.MA5", kV5}},
       {},
       Finishing,
       kRestored,
       Finish::kFinished,
       true},
      {"no map set aside: zeros",
       {{"E1.MR~", kZeros}, {"E1.MA5", kV5}},
       {},
       Finishing,
       kRestored,
       Finish::kFinished,
       true},
      {"no map set aside: empty",
       {{"E1.MR~", {}}, {"E1.MA5", kV5}},
       {},
       Finishing,
       kRestored,
       Finish::kFinished,
       true},
      {"another map set aside",
       {{"E1.MR~", kOtherV6}, {"E1.MA5", kV5}},
       {},
       Finishing,
       {},
       Finish::kNotProven,
       true},
      {"a part of the new map set aside",
       {{"E1.MR~", Bytes(kV6.begin(), kV6.end() - 1)}, {"E1.MA5", kV5}},
       {},
       Finishing,
       {},
       Finish::kNotProven,
       true},
      {"a map under its name", kConvertedMap, {}, Finishing, {}, Finish::kNotProven, false},
      {"a map saved under its name meanwhile",
       {{"E1.MAP", kOtherV5}, {"E1.MR~", kV6}, {"E1.MA5", kV5}},
       {},
       Finishing,
       {},
       Finish::kNotProven,
       false},
  };
  for (const Leftover& c : cases) Check(c);
}

// The backup back and the set-aside map not yet removed: it goes when it is the conversion of
// the map now under its name, or no map.
TEST_F(RestoreTest, ASetAsideMapBesideTheRestoredOneIsRemovedOnlyWhenItIsItsConversion) {
  const Leftover cases[] = {
      {"the conversion",
       {{"E1.MAP", kV5}, {"E1.MR~", kV6}},
       {},
       RemovingTheLeftover,
       kRestored,
       Finish::kFinished},
      {"in another case",
       {{"E1.MAP", kV5}, {"E1.mR~", kV6}},
       {},
       RemovingTheLeftover,
       kRestored,
       Finish::kFinished},
      {"no map",
       {{"E1.MAP", kV5}, {"E1.MR~", kZeros}},
       {},
       RemovingTheLeftover,
       kRestored,
       Finish::kFinished},
      {"another map",
       {{"E1.MAP", kV5}, {"E1.MR~", kOtherV6}},
       {},
       RemovingTheLeftover,
       {},
       Finish::kNotProven},
      {"none", {{"E1.MAP", kV5}}, {}, RemovingTheLeftover, {}, Finish::kNotProven},
  };
  for (const Leftover& c : cases) Check(c);
}

// Beside a converted map, a set-aside file of the same map is cleared from a restore's way;
// any other stops it, untouched.
TEST_F(RestoreTest, TheWayOfARestoreIsClearedOnlyOfItsOwnLeftover) {
  const Leftover cases[] = {
      {"the same map",
       {{"E1.MAP", kV6}, {"E1.MA5", kV5}, {"E1.MR~", kV6}},
       {},
       Staging,
       kConvertedMap,
       Finish::kFinished},
      {"no map",
       {{"E1.MAP", kV6}, {"E1.MA5", kV5}, {"e1.MR~", {}}},
       {},
       Staging,
       kConvertedMap,
       Finish::kFinished},
      {"another map",
       {{"E1.MAP", kV6}, {"E1.MA5", kV5}, {"E1.MR~", kOtherV6}},
       {},
       Staging,
       {},
       Finish::kNotProven},
  };
  for (const Leftover& c : cases) Check(c);
  TempDir dir;
  WriteConverted(dir);
  WriteBytes(dir / "E1.MR~", kV5);
  const MapNames& names = NamesIn(dir);
  EXPECT_EQ(Text(ForeseeRestore(names, kV6)),
            "810: MR~ file of an interrupted restore is in the way");
  WriteBytes(dir / "E1.MR~", kV6);
  EXPECT_EQ(Text(ForeseeRestore(names, kV6)), "none");
  EXPECT_TRUE(testutil::Exists(dir / "E1.MR~"));  // only looked at
}

// What an interrupted conversion leaves is no restore's: none of the restore's rules takes a
// NAME.MU~ for its own or touches it.
TEST_F(RestoreTest, TheLeftoversOfAConversionAreNeverTakenForARestoresOwn) {
  const Leftover cases[] = {
      {"the new map between the conversion's renames",
       {{"E1.MU~", kV6}, {"E1.MA5", kV5}},
       {},
       Finishing,
       {},
       Finish::kNotProven},
      {"a part of the new map beside the original",
       {{"E1.MAP", kV5}, {"E1.MU~", {}}},
       {},
       RemovingTheLeftover,
       {},
       Finish::kNotProven},
      {"the same beside a converted map",
       {{"E1.MAP", kV6}, {"E1.MA5", kV5}, {"E1.MU~", kV6}},
       {},
       Staging,
       {},
       Finish::kFinished},
  };
  for (const Leftover& c : cases) Check(c);
}

#ifndef _WIN32

void SecondName(const TempDir& dir, const char* of, const char* name) {
  ASSERT_EQ(::link((dir / of).c_str(), (dir / name).c_str()), 0);
}

// On file systems whose never-replacing rename is a link and an unlink, or an empty
// placeholder and a rename over it, a cut between the two leaves a trace under the target,
// which holds no byte of its own: it goes, and the restore is finished.
TEST_F(RestoreTest, TheTraceOfARenameOfARestoreCutShortIsRemovedAndTheRestoreFinished) {
  const Leftover cases[] = {
      {"the map still a second name of the set-aside file",
       {{"E1.MR~", kV6}, {"E1.MA5", kV5}},
       [](const TempDir& d) { SecondName(d, "E1.MR~", "E1.MAP"); },
       Finishing,
       kRestored,
       Finish::kFinished,
       true},
      {"the map's name an empty placeholder",
       {{"E1.MAP", {}}, {"E1.MR~", kV6}, {"E1.MA5", kV5}},
       {},
       Finishing,
       kRestored,
       Finish::kFinished,
       true},
      {"the backup still a second name of the restored map",
       {{"E1.MAP", kV5}, {"E1.MR~", kV6}},
       [](const TempDir& d) { SecondName(d, "E1.MAP", "E1.MA5"); },
       RemovingTheLeftover,
       kRestored,
       Finish::kFinished},
      {"a backup of its own stays",
       {{"E1.MAP", kV5}, {"E1.MA5", kOtherV5}, {"E1.MR~", kV6}},
       {},
       RemovingTheLeftover,
       {{"E1.MAP", kV5}, {"E1.MA5", kOtherV5}},
       Finish::kFinished},
  };
  for (const Leftover& c : cases) Check(c);
}

// Every call that changes the disk or makes it durable, as a letter: F a file's flush, D a
// folder's, R a rename (or a step of one), U a removal.
std::string gCalls;

int FsyncRecorded(int fd) {
  struct stat st;
  gCalls += ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? 'D' : 'F';
  return kRealPosixCalls.fsync(fd);
}
int Renameat2Recorded(int d1, const char* from, int d2, const char* to, unsigned flags) {
  gCalls += 'R';
  return kRealPosixCalls.renameat2(d1, from, d2, to, flags);
}
int UnlinkatRecorded(int dir, const char* path, int flags) {
  gCalls += 'U';
  return kRealPosixCalls.unlinkat(dir, path, flags);
}

// Both backups durable before the first rename, and the folder once for the group after the
// last removal: a power cut anywhere leaves each map in a state a second run finishes.
TEST_F(RestoreTest, AGroupFlushesEveryBackupBeforeItsRenamesAndTheFolderOnceAfterThem) {
  TempDir dir;
  WriteConverted(dir, "E1");
  WriteConverted(dir, "E2");
  MapNames names[2] = {NamesIn(dir, "E1.MAP"), NamesIn(dir, "E2.MAP")};
  RestoreFiles files[2] = {Read(names[0]), Read(names[1])};
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Text(StageRestore(names[i], kV6)), "none");
  gCalls.clear();
  posixCalls.fsync = FsyncRecorded;
  posixCalls.renameat2 = Renameat2Recorded;
  posixCalls.unlinkat = UnlinkatRecorded;
  for (RestoreFiles& f : files) EXPECT_EQ(Text(FlushBackup(f)), "none");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Text(PutBackOriginal(names[i], files[i])), "none");
  EXPECT_EQ(Text(FlushRestoredFolderOf(names[0])), "none");
  posixCalls = kRealPosixCalls;
  EXPECT_EQ(gCalls, "FFRRURRUD");
  EXPECT_EQ(Snapshot(dir.path()), (Files{{"E1.MAP", kV5}, {"E2.MAP", kV5}}));
}

// How another program changes a file of the restore, and when.
enum class Save {
  kByRename,          // a new E1.MAP renamed over the map, as most editors save
  kInPlace,           // E1.MAP rewritten
  kRemove,            // E1.MAP removed
  kBackupByRename,    // a new E1.MA5 renamed over the backup
  kSetAsideByRename,  // a new E1.MR~ renamed over the set-aside map
};
enum class Moment {
  kAfterTheRead,       // before the steps
  kAtTheFlush,         // as the backup is flushed
  kAtTheSetAside,      // as the map is renamed to E1.MR~, after it was looked at
  kBetweenTheRenames,  // as the backup is renamed to E1.MAP
  kAtTheRemoval,       // as E1.MR~ is removed
};

Save gSave;
Moment gMoment;
std::string gDir;
bool gSaved = false;

// The other program's change, made once, with the calls of the host itself (a rewrite in
// place keeps the file).
void SaveNow() {
  if (gSaved) return;
  gSaved = true;
  const std::string fresh = gDir + "/edited.tmp";
  switch (gSave) {
    case Save::kByRename:
      WriteBytes(fresh, kOtherV5);
      ::rename(fresh.c_str(), (gDir + "/E1.MAP").c_str());
      break;
    case Save::kInPlace:
      WriteBytes(gDir + "/E1.MAP", kOtherV5);
      break;
    case Save::kRemove:
      ::unlink((gDir + "/E1.MAP").c_str());
      break;
    case Save::kBackupByRename:
      WriteBytes(fresh, kOtherV5);
      ::rename(fresh.c_str(), (gDir + "/E1.MA5").c_str());
      break;
    case Save::kSetAsideByRename:
      WriteBytes(fresh, kOtherV5);
      ::rename(fresh.c_str(), (gDir + "/E1.MR~").c_str());
      break;
  }
}

int FsyncSaving(int fd) {
  if (gMoment == Moment::kAtTheFlush) SaveNow();
  return kRealPosixCalls.fsync(fd);
}
int Renameat2Saving(int d1, const char* from, int d2, const char* to, unsigned flags) {
  const std::string_view name(from);
  if ((gMoment == Moment::kAtTheSetAside && name.ends_with("E1.MAP")) ||
      (gMoment == Moment::kBetweenTheRenames && name.ends_with("E1.MA5")))
    SaveNow();
  return kRealPosixCalls.renameat2(d1, from, d2, to, flags);
}
int UnlinkatSaving(int dir, const char* path, int flags) {
  if (gMoment == Moment::kAtTheRemoval && std::string_view(path).ends_with("E1.MR~")) SaveNow();
  return kRealPosixCalls.unlinkat(dir, path, flags);
}

// Another program's change at each step: nothing it saved is lost, the restore moves no file
// it did not read, and nothing of the restore stays beside the map.
TEST_F(RestoreTest, AMapOrBackupChangedAtAnyStepIsLeftAsTheOtherProgramLeftIt) {
  const std::string kChanged =
      "814: map changed while it was being restored: left as it is, "
      "run again";
  const Files kSaved = {{"E1.MAP", kOtherV5}, {"E1.MA5", kV5}};
  const Files kBackupSaved = {{"E1.MAP", kV6}, {"E1.MA5", kOtherV5}};
  const struct {
    Save save;
    Moment moment;
    std::string fault;
    Files after;
  } trials[] = {
      {Save::kByRename, Moment::kAfterTheRead, kChanged, kSaved},
      {Save::kInPlace, Moment::kAfterTheRead, kChanged, kSaved},
      {Save::kRemove, Moment::kAfterTheRead, kChanged, {{"E1.MA5", kV5}}},
      {Save::kBackupByRename, Moment::kAfterTheRead, kChanged, kBackupSaved},
      {Save::kByRename, Moment::kAtTheFlush, kChanged, kSaved},
      {Save::kInPlace, Moment::kAtTheFlush, kChanged, kSaved},
      {Save::kBackupByRename, Moment::kAtTheFlush, kChanged, kBackupSaved},
      {Save::kByRename, Moment::kAtTheSetAside, kChanged, kSaved},
      {Save::kInPlace, Moment::kAtTheSetAside, kChanged, kSaved},
      {Save::kRemove, Moment::kAtTheSetAside, kChanged, {{"E1.MA5", kV5}}},
      {Save::kBackupByRename, Moment::kAtTheSetAside, kChanged, kBackupSaved},
      // Between the renames the map's name is free: a save there makes a file of that name.
      {Save::kByRename, Moment::kBetweenTheRenames, kChanged, kSaved},
      {Save::kBackupByRename, Moment::kBetweenTheRenames, kChanged, kBackupSaved},
      // The map is restored; the other program's file under the set-aside name is its own.
      {Save::kSetAsideByRename,
       Moment::kBetweenTheRenames,
       "none",
       {{"E1.MAP", kV5}, {"E1.MR~", kOtherV5}}},
      // The restored map saved over: the save is the map.
      {Save::kByRename, Moment::kAtTheRemoval, "none", {{"E1.MAP", kOtherV5}}},
  };
  for (const auto& t : trials) {
    SCOPED_TRACE(testing::Message() << "save " << static_cast<int>(t.save) << " at moment "
                                    << static_cast<int>(t.moment));
    TempDir dir;
    WriteConverted(dir);
    gDir = dir.path();
    gSave = t.save;
    gMoment = t.moment;
    gSaved = false;
    const MapNames& names = NamesIn(dir);
    RestoreFiles files = Read(names);
    if (t.moment == Moment::kAfterTheRead) SaveNow();
    posixCalls.fsync = FsyncSaving;
    posixCalls.renameat2 = Renameat2Saving;
    posixCalls.unlinkat = UnlinkatSaving;
    const Fault fault = Restore(names, files);
    posixCalls = kRealPosixCalls;
    ASSERT_TRUE(gSaved);
    EXPECT_EQ(Text(fault), t.fault);
    EXPECT_EQ(Snapshot(dir.path()), t.after);
    EXPECT_EQ(files.map, -1);
    EXPECT_EQ(files.backup, -1);
  }
}

// Where a restore that failed may leave its map, and what a second run does there: nothing,
// FinishRestore or RemoveSetAsideLeftover.
enum class Left {
  kAsItWas,         // the converted map beside its backup
  kInTheWay,        // the same, beside an interrupted restore's set-aside map
  kBetweenRenames,  // the map set aside beside its backup
  kSetAsideBeside,  // the original back, the set-aside map beside it
  kRestored,        // the original alone
};

Left Locate(const Files& files) {
  if (files == kConvertedMap) return Left::kAsItWas;
  if (files == Files{{"E1.MAP", kV6}, {"E1.MA5", kV5}, {"E1.MR~", kV6}}) return Left::kInTheWay;
  if (files == Files{{"E1.MR~", kV6}, {"E1.MA5", kV5}}) return Left::kBetweenRenames;
  if (files == Files{{"E1.MAP", kV5}, {"E1.MR~", kV6}}) return Left::kSetAsideBeside;
  if (files == kRestored) return Left::kRestored;
  ADD_FAILURE() << "a state no second run finishes";
  return Left::kAsItWas;
}

// Each call of each step failing, once or from then on: the fault names the step and its
// reason, the map is in one of the states a second run finishes, and a second run finishes it.
TEST_F(RestoreTest, EveryFailureLeavesAStateThatASecondRunFinishes) {
  using namespace faultyseam;
  const struct {
    const char* name;
    Plan plan;
    Left left;
    std::string fault;
  } cases[] = {
      // The first look at a name is the way's, which the folder's listing answers too.
      {"clearing the way",
       {.call = kUnlink, .n = 1},
       Left::kInTheWay,
       "810: MR~ file of an interrupted restore is in the way (Input/output error)"},
      {"flushing the backup",
       {.call = kFsync, .n = 1},
       Left::kAsItWas,
       "811: Error flushing MA5 backup file to disk (Input/output error)"},
      {"looking at the map",
       {.call = kFstatat, .n = 2},
       Left::kAsItWas,
       "812: unable to rename MAP file to its MR~ name (Input/output error)"},
      {"looking at the backup",
       {.call = kFstatat, .n = 3},
       Left::kAsItWas,
       "813: unable to give MA5 backup file the map's name (Input/output error)"},
      {"setting the map aside",
       {.call = kRenameat2, .n = 1},
       Left::kAsItWas,
       "812: unable to rename MAP file to its MR~ name (Input/output error)"},
      {"looking at the set-aside map",
       {.call = kFstatat, .n = 4},
       Left::kAsItWas,
       "812: unable to rename MAP file to its MR~ name (Input/output error)"},
      {"giving the backup the map's name",
       {.call = kRenameat2, .n = 2},
       Left::kAsItWas,
       "813: unable to give MA5 backup file the map's name (Input/output error)"},
      {"looking at the restored map",
       {.call = kFstatat, .n = 5},
       Left::kAsItWas,
       "813: unable to give MA5 backup file the map's name (Input/output error)"},
      {"every rename from the backup's on",
       {.call = kRenameat2, .n = 2, .persistent = true},
       Left::kBetweenRenames,
       ""},
      {"removing the set-aside map", {.call = kUnlink, .n = 2}, Left::kSetAsideBeside, "none"},
      {"flushing the folder",
       {.call = kFsync, .n = 2},
       Left::kRestored,
       "815: Error flushing the folder of the restored MAP file to disk (Input/output error)"},
      {"no never-replacing rename", {.fs = FileSystem::kNoNoReplace}, Left::kRestored, "none"},
      {"no links either", {.fs = FileSystem::kNoLinks}, Left::kRestored, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteConverted(dir);
    WriteBytes(dir / "E1.MR~", kV6);  // an interrupted restore's, for the way to be cleared
    const MapNames& names = NamesIn(dir);
    RestoreFiles files = Read(names);
    capture_.Reset();
    Fault fault = nullptr;
    {
      const Faulty seam(c.plan);
      fault = Restore(names, files);
    }
    if (c.left == Left::kBetweenRenames) {  // the line says where each file is
      EXPECT_EQ(Text(fault),
                "813: unable to give MA5 backup file the map's name: the map is under " +
                    dir / "E1.MR~" + " and its original under " + dir / "E1.MA5" +
                    ": run the restore again to finish");
      EXPECT_TRUE(fault->endsRun);
    } else {
      EXPECT_EQ(Text(fault), c.fault);
    }
    EXPECT_EQ(files.map, -1);
    EXPECT_EQ(files.backup, -1);
    EXPECT_EQ(files.setAsideLeft, c.left == Left::kSetAsideBeside);
    const Left left = Locate(Snapshot(dir.path()));
    EXPECT_EQ(left, c.left);
    switch (left) {
      case Left::kInTheWay:
        EXPECT_EQ(Text(StageRestore(names, kV6)), "none");
        break;
      case Left::kBetweenRenames:
        EXPECT_TRUE(SetAsideInPlaceOfMap(names));
        EXPECT_EQ(FinishRestore(names, names.bakfilename, kV6), Finish::kFinished);
        break;
      case Left::kSetAsideBeside:
        EXPECT_EQ(RemoveSetAsideLeftover(names, kV6), Finish::kFinished);
        break;
      case Left::kAsItWas:
      case Left::kRestored:
        break;
    }
    EXPECT_EQ(raised.count, 0);
    const Left second = Locate(Snapshot(dir.path()));
    EXPECT_TRUE(second == Left::kRestored ||
                (left == Left::kInTheWay && second == Left::kAsItWas) ||
                (left == Left::kAsItWas && second == left));
  }
}

// A second run that fails is an error of its own with the system's reason, and leaves what it
// found, or the map restored.
TEST_F(RestoreTest, ASecondRunThatFailsSaysWhyAndLeavesAStateItFinishesLater) {
  using namespace faultyseam;
  const struct {
    const char* name;
    Plan plan;
    slong line;
    Left left;
  } cases[] = {
      {"giving the backup the map's name",
       {.call = kRenameat2, .n = 1},
       813,
       Left::kBetweenRenames},
      {"flushing the folder after it", {.call = kFsync, .n = 1}, 815, Left::kSetAsideBeside},
      {"removing the set-aside map", {.call = kUnlink, .n = 1}, 816, Left::kSetAsideBeside},
      {"flushing the folder after that", {.call = kFsync, .n = 2}, 815, Left::kRestored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / "E1.MR~", kV6);
    WriteBytes(dir / "E1.MA5", kV5);
    const MapNames& names = NamesIn(dir);
    capture_.Reset();
    Finish finish = Finish::kFailed;
    {
      const Faulty seam(c.plan);
      finish = FinishRestore(names, names.bakfilename, kV6);
    }
    EXPECT_EQ(finish, Finish::kFailed);
    EXPECT_EQ(raised.line, c.line);
    EXPECT_NE(raised.description.find("(Input/output error)"), std::string::npos);
    EXPECT_EQ(Locate(Snapshot(dir.path())), c.left);
  }
}

#endif  // _WIN32

}  // namespace
