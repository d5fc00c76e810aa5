// commit.h - a converted map onto the disk, durably: its names, the temporary file, the
// flushes, the renames, and what a second run finishes after an interruption.
#pragma once

#include <cstddef>
#include <span>

#include "error.h"
#include "fault.h"
#include "misc.h"
#include "platform.h"
#include "types.h"

namespace mapup6 {

inline constexpr char kBackupExtension[] = "MA5";
inline constexpr char kTemporaryExtension[] = "MU~";  // the new image until it is complete
/// The name a version-6 map is set aside under while its original goes back (restore.h): one
/// that no conversion makes or finishes, so that neither kind of run takes the other's
/// leftover for its own.
inline constexpr char kSetAsideExtension[] = "MR~";

/// The names one map goes through on disk, as host paths.
struct MapNames {
  char filename[kPathSize];      // the map's own name: the original, then the new map
  char bakfilename[kPathSize];   // the original once the new map is in place
  char tempname[kPathSize];      // where the new image is built until it is complete
  char setasidename[kPathSize];  // where a restore sets the version-6 map aside
  std::size_t nameAt;            // where the map's own name, one component, begins in each
};

/// Fills `names` for the map `filespec`: a DOS folder as typed and, from `nameAt`, the map's
/// name as found, one component. kTooLong when one of them does not fit a path buffer,
/// kUnreachable when the host cannot name the map.
HostPathResult MakeNames(const char* filespec, std::size_t nameAt, MapNames& names);

// The commit's contract
// ---------------------
// A commit puts the new image under the map's name and keeps the original under its backup
// name, durably. No name is ever replaced, and at every moment the map is whole under its
// own name, or its original is whole under the backup name beside the whole new map under the
// temporary name. Once the folder is flushed, both survive a power cut.
//
// The steps, for the maps of one group (group.h), all of one folder, in queue order:
//   1. StageImage, map by map as each is converted: clear the way, write NAME.MU~, start its
//      writeback. Nothing is renamed, so a kill or a power cut here leaves every map as it was.
//   2. FlushStaged, for every staged map (F): each new file durable before any rename, so
//      that no rename can put a file in place whose bytes a power cut would lose.
//   3. PutInPlace, for every flushed map (R, two renames each): NAME to NAME.MA5, then
//      NAME.MU~ to NAME.
//   4. FlushFolderOf, once for the folder (D): the renames of the whole group made durable.
//   5. Only then the lines: a map's "OK." is printed once its commit is durable
//      (OutputTest's EachLineIsOneWriteOnceItsMapIsDurable).
// So the calls of a group of three run F F F R R R R R R D (GroupTest's
// EveryFileIsFlushedBeforeTheRenamesAndTheFolderOnceForThem).
//
// A fault at a map's step settles the maps before it (their renames and the folder's flush,
// then their lines), drops those after it (their temporary files removed, the maps as they
// were), begins the faulted map's line and raises its error
// (AFaultSettlesTheMapsBeforeItAndLeavesThoseAfterIt, AnErrorAtAMapFollowsTheLinesOfTheGroup).
//
// A run that goes on past a map's own errors (-k) adds two rules:
//   - A fault is a map's own only when the step left that map as it was, nothing of its commit
//     beside it, and let it go: every fault but those whose site has `endsRun` (the folder's
//     flush, a new file that stays beside its map, a map left between its renames). Those end
//     the settling and the run as above.
//   - A map's own fault in the group ends only that map: the group goes on with the other
//     maps' steps, and the faulted map's line, with its error, comes in its place among the
//     group's lines (GroupLines' faultedToo), with nothing raised. So no map the run could
//     convert is dropped, and each has one line (FailPointTest's
//     EveryCallFailingOnceOrFromThenOnUnderKeepGoing).
// A run that only shows what it would do (-n) stages nothing: ForeseeStage and CanFinishCommit
// look where StageImage and FinishCommit would act, and change nothing.
//
// The callbacks, and what each may do:
//   - StageImage's `settleEarlier`: called when a name in the way may be a map's of the group
//     not yet settled (NAME.MA5 and NAME.MU~ are shared by maps of one name and other
//     extensions). It may settle the group and print its lines; it must not stage anything.
//   - GroupLines (group.h), the driver's printing of each map's line: print only; never call
//     a step of a commit, nor settle the group (Group::Settling() is true meanwhile).
//   - errSetPrelude's prelude (the driver's BeginLine): runs before an error's report, so
//     that the report continues the line of its map; it may settle the group, which is why
//     the group's own raise happens after its lines, while it is still settling.
//   - The listing's name observer (platform_common.h, TellName): told of every name the
//     platform makes or removes, so that the run's listings stay true; it only records.
//
// Among other programs: the map is stamped before it is read, and step 3 renames only the file
// of that stamp, its bytes untouched (NeighboursTest); a temporary file is renamed or removed
// only while it is the one step 1 made; and a run holds its folder's lock (folderlock.h) while
// it works there, so that no live run owns what it takes for an interrupted run's (Neighbours).
//
// What a second run relies on (FinishCommit, LeftoverInPlaceOfMap, StageImage's clearing):
//   - A NAME.MU~ beside NAME holds a prefix of its conversion at most (a write cut short,
//     where bytes that never reached the device may read as zeros): it is removed and the map
//     converted again (Recovery's
//     APrefixOfTheNewImageBesideTheOriginalIsRemovedAndTheMapConverted).
//   - A NAME.MU~ without NAME, beside NAME.MA5, was flushed before the first rename (step 2
//     comes before step 3), so it is the whole new map exactly when it equals the conversion of
//     the backup; it is then put in place with no further flush of its own
//     (TheWholeNewImageBesideTheBackupBecomesTheMap). Anything else is left alone and named
//     (WhatIsNotProvenIsNamedAndLeftAlone).
//   - On file systems without an atomic rename that cannot replace, a rename runs as link
//     then unlink, whose trace (the file under both names, or an empty placeholder) is
//     recognised and removed (TheTraceOfARenameCutShortIsRemoved).
// Kills at every system call (KillSweep), power cuts on real file systems (PowerCut) and at
// every seam call (SeamExplorer) check the whole: every map whole, a second run finishes it.
//
// A restore, which puts a converted map's original back, has a contract of its own in the
// same terms, beside this one: restore.h.

/// Raises the error of `fault`; false after a fault (whose handler returned), true without one.
bool RaiseFault(Fault fault);

/// A new file that StageImage wrote, and what the commit knows of the two files it moves, so
/// that it renames or removes neither once another program has put something else in place.
struct StagedFile {
  int handle = -1;      // open until FlushStaged or DropStaged, then -1
  int held = -1;        // the map itself, held (platHold) until PutInPlace or DropStaged
  FileStamp original;   // the map as it was read, stamped before its first byte was read
  FileStamp temporary;  // the new file as StageImage made it
};

/// The first step of a commit: clears the way, then writes `image`, the conversion of the
/// version-5 map under `names.filename`, under the temporary name with the original's mode
/// and attributes, and starts its writeback without waiting for it. A backup name taken in
/// any case is refused, unless it is only the trace of a rename cut short; a temporary file
/// that holds a prefix of `image` (in which bytes that never reached the device may read as
/// zeros) is what an interrupted run left of this same conversion, and is removed. The file
/// stays open in `staged` until FlushStaged or DropStaged; on a fault nothing is left of it.
/// `staged.original` and `staged.held` are the caller's: the stamp of the map that `image` was
/// converted from, and the map held open since, whose handle the commit closes.
/// A name in the way may belong to a commit staged earlier and not yet settled: then
/// `settleEarlier` is called before the way is looked at again (false: it raised an error).
Fault StageImage(const MapNames& names, std::span<const BYTE> image, StagedFile& staged,
                 bool (*settleEarlier)() = nullptr);
/// What StageImage would find in the way of `image`, said as StageImage says it (a backup
/// name taken, a temporary file that is no part of `image`), without changing anything: for a
/// run that only shows what it would do. Null when the way would be clear.
Fault ForeseeStage(const MapNames& names, std::span<const BYTE> image);
/// Makes a staged file durable and closes it; on a fault it is removed and the map let go.
Fault FlushStaged(const MapNames& names, StagedFile& staged);
/// Closes (unless already closed) and removes a staged file: the map stays as it was. False
/// when the staged file is left beside it (it could not be removed), for a second run.
bool DropStaged(const MapNames& names, StagedFile& staged);
/// Moves the original to its backup name, then the flushed new map to the map's name; no name
/// is replaced, and only the file that was read becomes the backup: a map that another
/// program saved, replaced or removed since is left as that program left it (error 806). On
/// a fault the original is back under its name, or else under its backup name beside the
/// whole new map, which a second run puts in place. A temporary file is removed only while
/// it is the one StageImage made. The original is let go either way.
Fault PutInPlace(const MapNames& names, StagedFile& staged);
/// Makes the folder's entries durable: the renames of every map put in place in it.
Fault FlushFolderOf(const MapNames& names);

/// True when a temporary file of the map's name is there and the map is missing, or is only
/// the trace of the rename to it: an interrupted run may have stopped between the renames.
bool LeftoverInPlaceOfMap(const MapNames& names);
/// LeftoverInPlaceOfMap where what the map's name holds is known already (`there`, as
/// platLookAtName tells it).
bool LeftoverInPlaceOfMap(const MapNames& names, NameHolds there);

/// The backup beside such a leftover, as stored; false when there is none.
bool FindBackup(const MapNames& names, char (&backup)[kPathSize]);

enum class Finish {
  kFinished,   // the leftover was the whole new map: it is now the map, durably
  kNotProven,  // it is not exactly `image`: nothing was touched
  kFailed,     // an error was raised
};

/// True when FinishCommit would finish the leftover: it holds exactly `image`, and nothing but
/// the trace of a rename is under the map's name. `temp` receives the leftover's name as stored.
/// Nothing is changed.
bool CanFinishCommit(const MapNames& names, std::span<const BYTE> image, char (&temp)[kPathSize]);

/// Ends the commit an interrupted run left, when the temporary file holds exactly `image`,
/// the conversion of the backup: it becomes the map, durably.
Finish FinishCommit(const MapNames& names, std::span<const BYTE> image);

}  // namespace mapup6
