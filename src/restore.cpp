// restore.cpp - a converted map's original put back under the map's name, durably: the steps,
// and what a second run finishes after an interruption.
#include "restore.h"

#include <cstdio>

#include "error.h"
#include "filecompare.h"
#include "listing.h"
#include "mapfile.h"
#include "platform.h"
#include "verify.h"

namespace mapup6 {

namespace {

// The restore's errors are the driver's, as the commit's are: users know them by this text.
constexpr const char* kModuleText = kUpgradeModuleText;

constexpr RaiseSite kSetAsideInTheWay = {810, "MR~ file of an interrupted restore is in the way"};
constexpr RaiseSite kBackupFlushFailed = {811, "Error flushing MA5 backup file to disk"};
constexpr RaiseSite kSetAsideFailed = {812, "unable to rename MAP file to its MR~ name"};
constexpr RaiseSite kSetAsideInUse = {
    812, "unable to rename MAP file to its MR~ name: in use by another program"};
constexpr RaiseSite kRestoreFailed = {813, "unable to give MA5 backup file the map's name"};
constexpr RaiseSite kChangedMeanwhile = {
    814, "map changed while it was being restored: left as it is, run again"};
// The renames of the whole group are done but none is known to be durable.
constexpr RaiseSite kFolderFlushFailed = {
    815, "Error flushing the folder of the restored MAP file to disk", kEndsRun};
constexpr RaiseSite kSetAsideNotRemoved = {816, "unable to remove MR~ file of a restore"};

Finish FailedWith(Fault fault) {
  RaiseSiteError(*fault);
  return Finish::kFailed;
}

// Error 813 when the set-aside map could not go back under its name: the line says where each
// file is, and a second run finishes the restore.
Fault LeftSetAside(const MapNames& names, const char* backup) {
  return Worded({kRestoreFailed.line, "", kEndsRun},
                "%s: the map is under %s and its original under %s: run the restore again to "
                "finish",
                kRestoreFailed.description, names.setasidename, backup);
}

// Error 814 when another program's file, set aside in the map's place, could not go back: the
// line says where it is. No run takes it for its own.
Fault LeftOthersAside(const MapNames& names) {
  return Worded({kChangedMeanwhile.line, "", kEndsRun},
                "map changed while it was being restored: it is under %s: rename it to %s",
                names.setasidename, names.filename);
}

// True when the file under `path` holds exactly `image` or no map at all (NoMapHeader): all
// that a restore ever sets aside, so that removing it loses no map.
bool DerivedOrNoMap(const char* path, std::span<const BYTE> image) {
  if (CompareWithImage(path, image) == ImageMatch::kWhole) return true;
  BYTE first[sizeof(HEADER6)];
  const int hFile = platOpenRead(path);
  if (hFile == -1) return false;  // what cannot be read is not known to be no map
  const long got = platRead(hFile, first, sizeof first);
  platClose(hFile);
  return got >= 0 && NoMapHeader({first, static_cast<std::size_t>(got)}) != nullptr;
}

enum class Clearing {
  kClear,     // what an interrupted restore left is removed
  kLookOnly,  // nothing is changed: what the restore would find is told
};

// Removes a NAME.MR~ that an interrupted restore left of this same map, and refuses any other.
Fault ClearTheWay(const MapNames& names, std::span<const BYTE> map, Clearing clearing) {
  StoredName setAside(names.setasidename);
  if (!listExistsAnyCase(setAside, names.nameAt)) return nullptr;
  if (!DerivedOrNoMap(setAside.c_str(), map)) return &kSetAsideInTheWay;
  if (clearing == Clearing::kLookOnly || platRemove(setAside.c_str())) return nullptr;
  return Reasoned(kSetAsideInTheWay);
}

void Release(int& handle) {
  if (handle != -1) platClose(handle);
  handle = -1;
}

// A file of the restore moved: through the handle that holds it, when the run holds it.
RenameResult Move(int held, const char* from, const char* to) {
  return held != -1 ? platRenameHeld(held, from, to) : platRenameNoReplace(from, to);
}

// Null while the file under `path` is the one that was read, its bytes untouched.
Fault AsRead(const char* path, const FileStamp& stamp, const RaiseSite& failed) {
  switch (CompareWithStamp(path, stamp, SameContents)) {
    case StampMatch::kSame:
      return nullptr;
    case StampMatch::kOther:
      return &kChangedMeanwhile;
    case StampMatch::kUnknown:
      break;
  }
  return Reasoned(failed);
}

// Why the map could not be set aside. Only a name that is not there was removed meanwhile: a
// look that fails otherwise is the device's failure, as the rename's was.
Fault SetAsideFault(const MapNames& names, RenameResult aside) {
  if (aside == RenameResult::kTargetExists) return &kSetAsideInTheWay;  // made since the staging
  // Both before another call can change them.
  const Fault failed = platFailedInUse() ? &kSetAsideInUse : Reasoned(kSetAsideFailed);
  FileStamp now;
  if (platStampAt(names.filename, now) == StampResult::kNoFile) return &kChangedMeanwhile;
  return failed;
}

// The set-aside file back under the map's name: `fault` once it is, else `stuck`.
Fault PutAsideBack(const MapNames& names, const RestoreFiles& files, Fault fault, Fault stuck) {
  return Move(files.map, names.setasidename, names.filename) == RenameResult::kDone ? fault : stuck;
}

// Removes NAME.MR~ only while it is the map that was set aside, untouched: another program's
// file under its name, or a save written into it through a handle held since before the
// renames, is never the run's to remove (`savedAside` names it), and one that cannot be looked
// at is left to a second run. The map is let go first: a held file cannot be removed by its
// name (Windows). False when the run's own set-aside file stays.
bool RemoveOwnSetAside(const MapNames& names, RestoreFiles& files) {
  Release(files.map);
  switch (CompareWithStamp(names.setasidename, files.converted, SameContents)) {
    case StampMatch::kSame:
      return platRemove(names.setasidename);
    case StampMatch::kOther:
      if (platExists(names.setasidename)) files.savedAside = names.setasidename;
      return true;  // gone, or another's
    case StampMatch::kUnknown:
      break;
  }
  return false;
}

// PutBackOriginal before the files are let go: only the map that was read is set aside, and
// only the backup that was read takes its name.
Fault PutBack(const MapNames& names, RestoreFiles& files) {
  const char* backup = files.backupName.c_str();
  if (const Fault changed = AsRead(names.filename, files.converted, kSetAsideFailed))
    return changed;
  if (const Fault changed = AsRead(backup, files.original, kRestoreFailed)) return changed;
  const RenameResult aside = Move(files.map, names.filename, names.setasidename);
  if (aside != RenameResult::kDone) return SetAsideFault(names, aside);
  // Saved or replaced between the look and the rename: what was set aside must go back.
  if (const Fault changed = AsRead(names.setasidename, files.converted, kSetAsideFailed))
    return PutAsideBack(names, files, changed, LeftOthersAside(names));
  const RenameResult back = Move(files.backup, backup, names.filename);
  if (back == RenameResult::kTargetExists) {
    // A map saved under the name meanwhile is the newest: the set-aside map is only the
    // conversion of the backup, which stays, so one that cannot be removed loses nothing.
    (void)RemoveOwnSetAside(names, files);
    return &kChangedMeanwhile;
  }
  if (back != RenameResult::kDone) {
    const Fault failed = Reasoned(kRestoreFailed);  // before the undo changes the reason
    return PutAsideBack(names, files, failed, LeftSetAside(names, backup));
  }
  // A backup replaced between the look and the rename is another program's file: it goes back
  // under the backup's name, and the set-aside map under its own.
  if (const Fault changed = AsRead(names.filename, files.original, kRestoreFailed)) {
    if (Move(files.backup, names.filename, backup) != RenameResult::kDone)
      return LeftOthersAside(names);
    return PutAsideBack(names, files, changed, LeftSetAside(names, backup));
  }
  files.setAsideLeft = !RemoveOwnSetAside(names, files);
  return nullptr;
}

// The set-aside file an interrupted restore left in the map's place, as stored, when only the
// trace of a rename is under the map's name and the file holds `conversion` or no map.
bool Finishable(const MapNames& names, std::span<const BYTE> conversion, StoredName& setAside) {
  if (!listExistsAnyCase(setAside, names.nameAt)) return false;
  const char* found = setAside.c_str();
  return DerivedOrNoMap(found, conversion) &&
         (!platExists(names.filename) || platIsRenameTrace(names.filename, found));
}

}  // namespace

Fault StageRestore(const MapNames& names, std::span<const BYTE> map) {
  return ClearTheWay(names, map, Clearing::kClear);
}

Fault ForeseeRestore(const MapNames& names, std::span<const BYTE> map) {
  return ClearTheWay(names, map, Clearing::kLookOnly);
}

Fault FlushBackup(RestoreFiles& files) {
  if (platFlushHeld(files.backupName.c_str(), files.backup)) return nullptr;
  const Fault fault = Reasoned(kBackupFlushFailed);
  DropRestore(files);
  return fault;
}

Fault PutBackOriginal(const MapNames& names, RestoreFiles& files) {
  const Fault fault = PutBack(names, files);
  DropRestore(files);
  return fault;
}

void DropRestore(RestoreFiles& files) {
  Release(files.map);
  Release(files.backup);
}

Fault FlushRestoredFolderOf(const MapNames& names) {
  return platFlushFolder(names.filename) ? nullptr : Reasoned(kFolderFlushFailed);
}

bool SetAsideInPlaceOfMap(const MapNames& names) {
  // A map that is there, and no trace of a rename, needs no look at the folder.
  const NameHolds there = platLookAtName(names.filename);
  if (there == NameHolds::kFileOfItsOwn) return false;
  StoredName setAside(names.setasidename);
  return listExistsAnyCase(setAside, names.nameAt) &&
         (there == NameHolds::kNothing || platIsRenameTrace(names.filename, setAside.c_str()));
}

bool FindSetAside(const MapNames& names, char (&setAside)[kPathSize]) {
  return listExistsAnyCase(names.setasidename, names.nameAt, setAside, sizeof setAside);
}

bool CanFinishRestore(const MapNames& names, std::span<const BYTE> conversion) {
  StoredName setAside(names.setasidename);
  return Finishable(names, conversion, setAside);
}

Finish FinishRestore(const MapNames& names, const char* backup, std::span<const BYTE> conversion) {
  StoredName setAside(names.setasidename);
  if (!Finishable(names, conversion, setAside)) return Finish::kNotProven;
  // The trace holds no byte of its own; the backup's bytes were flushed before the first rename.
  if (platExists(names.filename) && !platRemove(names.filename))
    return FailedWith(Reasoned(kRestoreFailed));
  if (platRenameNoReplace(backup, names.filename) != RenameResult::kDone)
    return FailedWith(Reasoned(kRestoreFailed));
  // The original durable under the map's name before the set-aside map goes.
  if (!platFlushFolder(names.filename)) return FailedWith(Reasoned(kFolderFlushFailed));
  if (!platRemove(setAside.c_str())) return FailedWith(Reasoned(kSetAsideNotRemoved));
  if (!platFlushFolder(names.filename)) return FailedWith(Reasoned(kFolderFlushFailed));
  return Finish::kFinished;
}

Finish RemoveSetAsideLeftover(const MapNames& names, std::span<const BYTE> conversion) {
  StoredName setAside(names.setasidename), backup(names.bakfilename);
  if (!listExistsAnyCase(setAside, names.nameAt) || !DerivedOrNoMap(setAside.c_str(), conversion))
    return Finish::kNotProven;
  // A backup name that is only the trace of the backup's rename to the map, cut short, holds no
  // byte of its own: the rename is finished with it.
  if (listExistsAnyCase(backup, names.nameAt) &&
      platIsRenameTrace(backup.c_str(), names.filename) && !platRemove(backup.c_str()))
    return FailedWith(Reasoned(kRestoreFailed));
  if (!platRemove(setAside.c_str())) return FailedWith(Reasoned(kSetAsideNotRemoved));
  if (!platFlushFolder(names.filename)) return FailedWith(Reasoned(kFolderFlushFailed));
  return Finish::kFinished;
}

}  // namespace mapup6
