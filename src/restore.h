// restore.h - a converted map's original put back under the map's name, durably: the steps,
// and what a second run finishes after an interruption.
#pragma once

#include <span>
#include <string>

#include "commit.h"

namespace mapup6 {

/// What a restore knows of the two files it moves, so that it moves neither once another
/// program has put something else in place.
struct RestoreFiles {
  int map = -1;            // the version-6 map, held (platHold) from its read until it is set aside
  int backup = -1;         // the backup, held from its read until it is the map again
  FileStamp converted;     // the map as it was read, stamped before its first byte was read
  FileStamp original;      // the backup as it was read, likewise
  std::string backupName;  // the backup as stored (its own letter case), a host path
  bool setAsideLeft = false;  // set by PutBackOriginal: the map is restored, but NAME.MR~ stays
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
/// On a fault both files are let go, and nothing has changed.
Fault FlushBackup(RestoreFiles& files);
/// Sets the version-6 map aside under NAME.MR~, then moves the backup to the map's own name;
/// no name is ever replaced, and only the files that were read are moved: a map or a backup
/// that another program saved, replaced or removed since is left as that program left it.
/// Then removes NAME.MR~ while it is the file set aside (when it cannot be, `setAsideLeft`,
/// for a second run). On a fault the map is back under its name beside its backup, or else
/// set aside beside its backup, which a second run of either kind puts back. Both files are
/// let go either way.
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
