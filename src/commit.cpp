// commit.cpp - a converted map onto the disk, durably: its names, the temporary file, the
// flushes, the renames, and what a second run finishes after an interruption.
#include "commit.h"

#include <cstdio>
#include <cstring>

#include "error.h"
#include "filecompare.h"
#include "listing.h"
#include "platform.h"

namespace mapup6 {

namespace {

// The commit's errors are the driver's: users know them by these numbers and this text.
constexpr const char* kModuleText = kUpgradeModuleText;

constexpr RaiseSite kBackupFailed = {791, "unable to rename MAP file to its MA5 backup"};
constexpr RaiseSite kBackupInUse = {
    791, "unable to rename MAP file to its MA5 backup: in use by another program"};
constexpr RaiseSite kTemporaryInTheWay = {795, "MU~ file of an interrupted run is in the way"};
constexpr RaiseSite kCreateFailed = {796, "Error opening MAP file"};
constexpr RaiseSite kWriteFailed = {799, "Error writing MAP file"};
constexpr RaiseSite kFlushFailed = {800, "Error flushing new MAP file to disk"};
constexpr RaiseSite kReplaceFailed = {802, "unable to give new MAP file its name"};
// The renames of the whole group are done but none is known to be durable.
constexpr RaiseSite kFolderFlushFailed = {
    804, "Error flushing the folder of the new MAP file to disk", kEndsRun};
constexpr RaiseSite kChangedMeanwhile = {
    806, "map changed while it was being converted: left as it is, run again"};
constexpr slong kBackupExistsLine = 790;
// Not an error of its own: one raised while earlier commits were settled took the report.
constexpr RaiseSite kRaisedEarlier = {0, ""};

Finish FailedWith(const RaiseSite& site) {
  RaiseSiteError(site);
  return Finish::kFailed;
}

// Error 790 names the backup in the way, which may be the only original of the map, and says
// again in plain words which file that is.
Fault BackupExists(const char* backup) {
  return Worded({kBackupExistsLine, ""},
                "MA5 backup file already exists: %s (the file %s may hold the only original of "
                "this map: keep it, move it to another folder, then run again)",
                backup, backup + platFinalComponentAt(backup));
}

// An error after which the new file could not be removed: the line says it stays.
Fault LeftBeside(const RaiseSite& site, const MapNames& names) {
  // The folder is not as the run found it: the run ends.
  return Worded({site.line, "", kEndsRun},
                "%s: its new file %s stays beside the map (a second run removes it)",
                site.description, names.tempname);
}

// Error 802 when the original could not be put back either: the line says where each is.
Fault LeftBetweenRenames(const MapNames& names) {
  return Worded({kReplaceFailed.line, "", kEndsRun},
                "%s: the original is under %s and the new map under %s: run again to finish",
                kReplaceFailed.description, names.bakfilename, names.tempname);
}

enum class Clearing {
  kClear,     // what an interrupted run left of this commit is removed
  kLookOnly,  // nothing is changed: what the commit would find is told
};

// Refuses a backup name that is taken in any case, unless it is only the trace of a rename to
// it that was cut short; removes a temporary file that an interrupted run left of this same
// conversion, and refuses any other.
Fault ClearTheWay(const MapNames& names, std::span<const BYTE> image, bool (*settleEarlier)(),
                  Clearing clearing) {
  StoredName backup(names.bakfilename), temp(names.tempname);
  AnyCaseName taken[] = {backup.Look(), temp.Look()};
  const auto look = [&taken, &names] {
    listFindAnyCase(taken, 2, names.nameAt);  // from the folder's listing, or one pass over it
    return taken[0].exists || taken[1].exists;
  };
  if (look() && settleEarlier != nullptr) {
    if (!settleEarlier()) return &kRaisedEarlier;
    look();
  }
  const bool lookOnly = clearing == Clearing::kLookOnly;
  if (taken[0].exists && !(platIsRenameTrace(backup.c_str(), names.filename) &&
                           (lookOnly || platRemove(backup.c_str()))))
    return BackupExists(backup.c_str());
  if (!taken[1].exists) return nullptr;
  if (CompareWithImage(temp.c_str(), image) == ImageMatch::kOther ||
      !(lookOnly || platRemove(temp.c_str())))
    return &kTemporaryInTheWay;
  return nullptr;
}

// Removes the temporary file only while it is the one this run made: another program's file
// under its name is never this run's to remove, and one that cannot be looked at is left to
// a second run. False when the run's own file stays.
bool RemoveOwnTemporary(const MapNames& names, const StagedFile& staged) {
  switch (CompareWithStamp(names.tempname, staged.temporary, SameFile)) {
    case StampMatch::kSame:
      return platRemove(names.tempname);
    case StampMatch::kOther:
      return true;  // gone, or another's
    case StampMatch::kUnknown:
      break;
  }
  return false;
}

// `fault`, once the run's new file is removed; when it stays, the line says so.
Fault WithoutTemporary(const MapNames& names, const StagedFile& staged, Fault fault) {
  return RemoveOwnTemporary(names, staged) ? fault : LeftBeside(*fault, names);
}

// The new image goes to a file of its own first, with the original's mode and attributes;
// its writeback starts at once, so that the device writes while later maps are converted.
Fault WriteTemporary(const MapNames& names, std::span<const BYTE> image, StagedFile& staged) {
  staged.handle = platCreateNew(names.tempname);
  if (staged.handle == -1) {
    const Fault failed = Reasoned(kCreateFailed);  // before the look changes the reason
    return platExists(names.tempname) ? &kTemporaryInTheWay : failed;
  }
  if (!platStampOf(staged.handle, staged.temporary)) {
    // Made an instant ago, exclusively, and still open: this run's own, whatever its stamp.
    platClose(staged.handle);
    staged.handle = -1;
    platRemove(names.tempname);
    return &kCreateFailed;
  }
  const auto length = static_cast<long>(image.size());
  // The attributes come from the map that was read, through its handle: its name may lead
  // to another file by now. Until they are given, only the run's own user may open the file.
  if (platWrite(staged.handle, image.data(), length) == length &&
      platCopyMode(staged.held, staged.handle)) {
    platCopyAttributes(staged.held, staged.handle);
    platStartWriteback(staged.handle);
    return nullptr;
  }
  const Fault failed = Reasoned(kWriteFailed);
  platClose(staged.handle);
  staged.handle = -1;
  return WithoutTemporary(names, staged, failed);
}

// The original renamed: through the handle that holds it, when the run holds it.
RenameResult RenameOriginal(const StagedFile& staged, const char* from, const char* to) {
  return staged.held != -1 ? platRenameHeld(staged.held, from, to) : platRenameNoReplace(from, to);
}

// The original's rename to its backup name undone: what is under the backup name goes back to
// the map's name, and the new file away.
Fault Undo(const MapNames& names, const StagedFile& staged, Fault fault) {
  RenameOriginal(staged, names.bakfilename, names.filename);
  return WithoutTemporary(names, staged, fault);
}

void ReleaseOriginal(StagedFile& staged) {
  if (staged.held != -1) platClose(staged.held);
  staged.held = -1;
}

// Why the original could not take its backup name. Only a name that is not there was removed
// meanwhile: a look that fails otherwise is the device's failure, as the rename's was.
Fault BackupRenameFault(const MapNames& names, RenameResult backup) {
  if (backup == RenameResult::kTargetExists) return BackupExists(names.bakfilename);
  // Both before another call can change them.
  const Fault failed = platFailedInUse() ? &kBackupInUse : Reasoned(kBackupFailed);
  FileStamp now;
  if (platStampAt(names.filename, now) == StampResult::kNoFile) return &kChangedMeanwhile;
  return failed;
}

// PutInPlace before the original is let go: the backup made only of the file that was read,
// and only the run's own new file put in its place.
Fault Place(const MapNames& names, const StagedFile& staged) {
  const StampMatch map = CompareWithStamp(names.filename, staged.original, SameContents);
  if (map != StampMatch::kSame)
    return WithoutTemporary(
        names, staged, map == StampMatch::kOther ? &kChangedMeanwhile : Reasoned(kBackupFailed));
  const RenameResult backup = RenameOriginal(staged, names.filename, names.bakfilename);
  if (backup != RenameResult::kDone)
    return WithoutTemporary(names, staged, BackupRenameFault(names, backup));
  // Saved or replaced between the look and the rename: the backup must be what was read.
  const StampMatch kept = CompareWithStamp(names.bakfilename, staged.original, SameContents);
  if (kept != StampMatch::kSame)
    return Undo(names, staged,
                kept == StampMatch::kOther ? &kChangedMeanwhile : Reasoned(kBackupFailed));
  const bool own =
      CompareWithStamp(names.tempname, staged.temporary, SameFile) == StampMatch::kSame;
  const RenameResult placed =
      own ? platRenameNoReplace(names.tempname, names.filename) : RenameResult::kFailed;
  if (placed == RenameResult::kDone) return nullptr;
  if (placed == RenameResult::kTargetExists)  // a map saved under the name meanwhile
    return Undo(names, staged, &kChangedMeanwhile);
  // The original back under its name; else it stays the backup beside the whole new map,
  // which a second run puts in place.
  if (RenameOriginal(staged, names.bakfilename, names.filename) != RenameResult::kDone)
    return LeftBetweenRenames(names);
  return WithoutTemporary(names, staged, &kReplaceFailed);
}

// True when the leftover `temp` found of the map's temporary name holds exactly `image`, and
// nothing but the trace of a rename is under the map's name.
bool Finishable(const MapNames& names, std::span<const BYTE> image, const char* temp) {
  return CompareWithImage(temp, image) == ImageMatch::kWhole &&
         // only the trace of the rename may be in the way
         (!platExists(names.filename) || platIsRenameTrace(names.filename, temp));
}

}  // namespace

HostPathResult MakeNames(const char* filespec, std::size_t nameAt, MapNames& names) {
  const char* name = filespec + nameAt;
  const HostPathResult made =
      platHostPath(names.filename, sizeof names.filename, {filespec, nameAt}, name);
  if (made != HostPathResult::kDone) return made;
  names.nameAt = std::strlen(names.filename) - std::strlen(name);
  CopyPath(names.bakfilename, names.filename);
  CopyPath(names.tempname, names.filename);
  CopyPath(names.setasidename, names.filename);
  const bool fit = ChangeNameExtension(names.bakfilename, names.nameAt, kBackupExtension) &&
                   ChangeNameExtension(names.tempname, names.nameAt, kTemporaryExtension) &&
                   ChangeNameExtension(names.setasidename, names.nameAt, kSetAsideExtension);
  return fit ? HostPathResult::kDone : HostPathResult::kTooLong;
}

bool RaiseFault(Fault fault) {
  if (fault == nullptr) return true;
  return fault == &kRaisedEarlier ? false : RaiseSiteError(*fault);
}

Fault StageImage(const MapNames& names, std::span<const BYTE> image, StagedFile& staged,
                 bool (*settleEarlier)()) {
  staged.handle = -1;
  const Fault fault = ClearTheWay(names, image, settleEarlier, Clearing::kClear);
  return fault != nullptr ? fault : WriteTemporary(names, image, staged);
}

Fault ForeseeStage(const MapNames& names, std::span<const BYTE> image) {
  return ClearTheWay(names, image, nullptr, Clearing::kLookOnly);
}

Fault FlushStaged(const MapNames& names, StagedFile& staged) {
  // The read-only mark last of all the file is given, and flushed with it.
  // Each reason taken as its call fails; a failed flush is told before any other.
  Fault fault = platCopyReadOnly(staged.held, staged.handle) ? nullptr : Reasoned(kWriteFailed);
  if (!platFlush(staged.handle)) fault = Reasoned(kFlushFailed);
  if (!platClose(staged.handle) && fault == nullptr) fault = Reasoned(kWriteFailed);
  staged.handle = -1;  // closed either way
  if (fault == nullptr) return nullptr;
  ReleaseOriginal(staged);  // the map goes no further
  return WithoutTemporary(names, staged, fault);
}

bool DropStaged(const MapNames& names, StagedFile& staged) {
  if (staged.handle != -1) platClose(staged.handle);
  staged.handle = -1;
  ReleaseOriginal(staged);
  return RemoveOwnTemporary(names, staged);
}

Fault PutInPlace(const MapNames& names, StagedFile& staged) {
  const Fault fault = Place(names, staged);
  ReleaseOriginal(staged);
  return fault;
}

Fault FlushFolderOf(const MapNames& names) {
  return platFlushFolder(names.filename) ? nullptr : Reasoned(kFolderFlushFailed);
}

bool LeftoverInPlaceOfMap(const MapNames& names) {
  return LeftoverInPlaceOfMap(names, platLookAtName(names.filename));
}

bool LeftoverInPlaceOfMap(const MapNames& names, NameHolds there) {
  // A map that is there, and no trace of a rename, needs no look at the folder.
  if (there == NameHolds::kFileOfItsOwn) return false;
  StoredName temp(names.tempname);
  return listExistsAnyCase(temp, names.nameAt) &&
         (there == NameHolds::kNothing || platIsRenameTrace(names.filename, temp.c_str()));
}

bool FindBackup(const MapNames& names, char (&backup)[kPathSize]) {
  return listExistsAnyCase(names.bakfilename, names.nameAt, backup, sizeof backup);
}

bool CanFinishCommit(const MapNames& names, std::span<const BYTE> image, char (&temp)[kPathSize]) {
  return listExistsAnyCase(names.tempname, names.nameAt, temp, sizeof temp) &&
         Finishable(names, image, temp);
}

Finish FinishCommit(const MapNames& names, std::span<const BYTE> image) {
  StoredName temp(names.tempname);
  if (!listExistsAnyCase(temp, names.nameAt) || !Finishable(names, image, temp.c_str()))
    return Finish::kNotProven;
  if (platExists(names.filename) && !platRemove(names.filename)) return FailedWith(kReplaceFailed);
  if (platRenameNoReplace(temp.c_str(), names.filename) != RenameResult::kDone)
    return FailedWith(kReplaceFailed);
  if (!platFlushFolder(names.filename)) return FailedWith(*Reasoned(kFolderFlushFailed));
  return Finish::kFinished;
}

}  // namespace mapup6
