// restore.h - a converted map's original put back under the map's name, durably: the steps,
// and what a second run finishes after an interruption.
#pragma once

#include <span>
#include <string>

#include "commit.h"

namespace mapup6 {

// The restore's contract
// ----------------------
// A restore puts the original, NAME.MA5 in any case, back under the map's name when the map
// there is exactly the conversion of it, or no map at all (zeros, cut short, no map header),
// durably. No name is ever replaced, and at every moment the original is whole under its
// backup name or under the map's own name; the version-6 map is only ever removed while it is
// the file that was read, which the original's bytes prove it was made from.
//
// The steps, for the maps of one group (group.h), all of one folder, in queue order:
//   1. StageRestore, map by map as each is read and proven: clear the way of a NAME.MR~ that an
//      interrupted restore left of this same map (exactly its bytes, or no map). Nothing else
//      changes, so a kill or a power cut here leaves every map as it was.
//   2. FlushBackup, for every staged map (F): each original's bytes durable before any rename,
//      for from the first rename on they are the map's.
//   3. PutBackOriginal, for every flushed map (R, R, U): NAME to NAME.MR~ through the map's
//      held handle, the backup to NAME through its own, then NAME.MR~ removed.
//   4. FlushRestoredFolderOf, once for the folder (D): the renames and removals of the whole
//      group made durable; only then the lines.
// So the calls of a group of two run F F R R U R R U D (RestoreTest's
// AGroupFlushesEveryBackupBeforeItsRenamesAndTheFolderOnceAfterThem). There is no flush between
// the renames: as the commit does, the restore relies on a folder's entries reaching the disk
// in the order they were made (journal order), so a power cut leaves a prefix of the
// operations, and every prefix is a state below that a second run finishes.
//
// Faults follow the commit's rules (commit.h), under -k too: a step's fault is the map's own
// unless its site has `endsRun` (the folder's flush, a map left set aside). PutBackOriginal
// checks the map and the backup against their stamps before the first rename and each file
// again after its rename, so that only the files that were read move: a save of the map
// before the first rename, or of the backup before its own, is undone back to the other
// program's file under its name (error 814); a map saved under the free name between the
// renames is the newest, and NAME.MR~, the conversion of the backup that stays, is removed
// (814 too). NAME.MR~ is removed only while it is the map set aside, untouched: one written
// since through a handle held before the renames stays, and the line says so. A second rename
// that fails otherwise puts NAME.MR~ back under NAME; when that fails too, the line says where
// each file is (813, endsRun).
//
// What a second run relies on, with the rule that finishes each state. Both kinds of run agree:
// each kind's leftover is finished only by that kind's own rule, whichever kind of run finds it
// (leftover.h): a conversion that finds a restore stopped between its renames finishes the
// restore (FinishRestore) and then converts the original it put back, one stopped after them
// removes NAME.MR~ (RemoveSetAsideLeftover) and then converts, and beside a map converted
// already removes a NAME.MR~ of its own bytes or of no map (StageRestore's clearing); a restore
// that finds a conversion stopped between its renames finishes it (FinishCommit) and then
// restores the map.
// So an interrupted restore is never finished into a conversion, nor the other way round.
//   - NAME missing, or only the trace of a rename to it, beside NAME.MR~ and NAME.MA5: stopped
//     between the renames (SetAsideInPlaceOfMap). The backup was flushed before the first
//     rename, so FinishRestore renames it to NAME, flushes the folder, removes NAME.MR~ and
//     flushes again, when NAME.MR~ holds exactly the backup's conversion or no map; anything
//     else is not proven and left alone (RestoreTest's
//     ARestoreStoppedBetweenItsRenamesIsFinishedOnlyFromWhatItSetAside).
//   - NAME (version 5) beside NAME.MR~ and no backup: stopped after the renames.
//     RemoveSetAsideLeftover removes NAME.MR~ when it holds exactly the conversion of NAME, or
//     no map (ASetAsideMapBesideTheRestoredOneIsRemovedOnlyWhenItIsItsConversion).
//   - NAME (version 6) beside NAME.MA5 and NAME.MR~: the restore as it was before its renames,
//     or restored and converted again since; StageRestore's clearing handles it
//     (TheWayOfARestoreIsClearedOnlyOfItsOwnLeftover).
//   - Where a rename runs as a link and an unlink, or a placeholder and a rename over it, a cut
//     between the two leaves the file under both names, or an empty file under the target:
//     such a trace under NAME is removed by FinishRestore, and a NAME.MA5 that is only a second
//     name of the restored NAME by RemoveSetAsideLeftover
//     (TheTraceOfARenameOfARestoreCutShortIsRemovedAndTheRestoreFinished).
// Every failure of every step leaves one of these states (RestoreTest's
// EveryFailureLeavesAStateThatASecondRunFinishes).

/// What a restore knows of the two files it moves, so that it moves neither once another
/// program has put something else in place.
struct RestoreFiles {
  int map = -1;            // the version-6 map, held (platHold) from its read until it is set aside
  int backup = -1;         // the backup, held from its read until it is the map again
  FileStamp converted;     // the map as it was read, stamped before its first byte was read
  FileStamp original;      // the backup as it was read, likewise
  std::string backupName;  // the backup as stored (its own letter case), a host path
  bool setAsideLeft = false;  // set by PutBackOriginal: the map is restored, but NAME.MR~ stays
  std::string savedAside;     // set by PutBackOriginal: NAME.MR~ as another program saved it since
  const char* mapWas = nullptr;  // the run's: what the map was when it was no map at all
};

/// Clears the way of a restore of the map under `names.filename`, whose bytes are `map`
/// (exactly the conversion of the backup, or no map at all): a NAME.MR~ in any case that
/// holds `map` exactly, or no map, is what an interrupted restore left, and is removed; any
/// other is refused. Nothing else is changed.
Fault StageRestore(const MapNames& names, std::span<const BYTE> map);
/// What StageRestore would find in the way, said as it says it, without changing anything:
/// for a run that only shows what it would do. Null when the way would be clear.
Fault ForeseeRestore(const MapNames& names, std::span<const BYTE> map);
/// Makes the backup's bytes durable before any rename: they are the map's from then on.
/// Through its held handle, which may be replaced by one of the same file (platFlushHeld: on
/// Windows a backup marked read-only cannot be flushed, error 811). On a fault both files are
/// let go, and nothing has changed.
Fault FlushBackup(RestoreFiles& files);
/// Sets the version-6 map aside under NAME.MR~, then moves the backup to the map's own name;
/// no name is ever replaced, and only the files that were read are moved: a map or a backup
/// that another program saved, replaced or removed since is left as that program left it.
/// Then removes NAME.MR~ while it is the file set aside, untouched (when it cannot be,
/// `setAsideLeft`, for a second run; when another program saved it since, through a handle it
/// held or by a rename, it stays, named in `savedAside`). On a fault the map is back under its name
/// beside its backup, or else set aside beside its backup, which a second run of either kind puts
/// back. Both files are let go either way.
Fault PutBackOriginal(const MapNames& names, RestoreFiles& files);
/// Lets both files go: nothing on disk was changed by this restore.
void DropRestore(RestoreFiles& files);
/// Makes the folder's entries durable: the renames and removals of every map restored in it.
Fault FlushRestoredFolderOf(const MapNames& names);

/// True when a NAME.MR~ of the map's name is there (any case) and the map is missing, or is
/// only the trace of the rename to it: an interrupted restore stopped between its renames.
bool SetAsideInPlaceOfMap(const MapNames& names);
/// The set-aside file beside the map, as stored; false when there is none.
bool FindSetAside(const MapNames& names, char (&setAside)[kPathSize]);

/// Ends the restore an interrupted run left, the map missing beside NAME.MR~ and the backup
/// `backup` (as stored): when NAME.MR~ holds exactly `conversion`, the backup's conversion,
/// or no map at all, the backup becomes the map and NAME.MR~ goes, durably.
Finish FinishRestore(const MapNames& names, const char* backup, std::span<const BYTE> conversion);
/// True when FinishRestore would finish it; nothing is changed.
bool CanFinishRestore(const MapNames& names, std::span<const BYTE> conversion);

/// Removes the NAME.MR~ (any case) found beside the map (FindSetAside) when it holds exactly
/// `conversion`, the conversion of the map now under its name, or no map at all: what an
/// interrupted restore leaves after its renames. kFinished once it is gone, durably;
/// kNotProven, with nothing touched, for any other.
Finish RemoveSetAsideLeftover(const MapNames& names, std::span<const BYTE> conversion);

}  // namespace mapup6
