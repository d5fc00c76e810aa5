// commit.h - a converted map onto the disk, durably: its names, the temporary file, the
// flushes, the renames, and what a second run finishes after an interruption.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "error.h"
#include "misc.h"
#include "types.h"

namespace mapup6 {

inline constexpr char kBackupExtension[] = "MA5";
inline constexpr char kTemporaryExtension[] = "MU~";  // the new image until it is complete

/// The names one map goes through on disk, as host paths.
struct MapNames {
  char filename[kPathSize];     // the map's own name: the original, then the new map
  char bakfilename[kPathSize];  // the original once the new map is in place
  char tempname[kPathSize];     // where the new image is built until it is complete
  std::size_t nameAt;           // where the map's own name, one component, begins in each
};

/// Fills `names` for the map `filespec`: a DOS folder as typed and, from `nameAt`, the map's
/// name as found, one component. kTooLong when one of them does not fit a path buffer,
/// kUnreachable when the host cannot name the map.
HostPathResult MakeNames(const char* filespec, std::size_t nameAt, MapNames& names);

// A commit puts the new image under the map's name and keeps the original under its backup
// name, durably, in the steps below, in this order for each map: StageImage, FlushStaged,
// PutInPlace, FlushFolderOf. At every moment the map is whole under its own name, or the
// original under its backup name with the whole new map under the temporary name; no name is
// replaced. Once the folder is flushed, both survive a power cut.

/// What stopped a step of a commit: the error it raises, or null when the step went through.
using Fault = const RaiseSite*;

/// Raises the error of `fault`; false after a fault (whose handler returned), true without one.
bool RaiseFault(Fault fault);

/// The first step of a commit: clears the way, then writes `image`, the conversion of the
/// version-5 map under `names.filename`, under the temporary name with the original's mode
/// and attributes, and starts its writeback without waiting for it. A backup name taken in
/// any case is refused, unless it is only the trace of a rename cut short; a temporary file
/// that holds a prefix of `image` (in which bytes that never reached the device may read as
/// zeros) is what an interrupted run left of this same conversion, and is removed. The file
/// stays open as `handle` until FlushStaged or DropStaged; on a fault nothing is left of it.
/// A name in the way may belong to a commit staged earlier and not yet settled: then
/// `settleEarlier` is called before the way is looked at again (false: it raised an error).
Fault StageImage(const MapNames& names, std::span<const BYTE> image, int& handle,
                 bool (*settleEarlier)() = nullptr);
/// Makes a staged file durable and closes it; on a fault it is removed.
Fault FlushStaged(const MapNames& names, int handle);
/// Closes (unless `handle` is -1) and removes a staged file: the map stays as it was.
void DropStaged(const MapNames& names, int handle);
/// Moves the original to its backup name, then the flushed new map to the map's name; no name
/// is replaced. On a fault the original is back under its name, or else under its backup name
/// beside the whole new map, which a second run puts in place.
Fault PutInPlace(const MapNames& names);
/// Makes the folder's entries durable: the renames of every map put in place in it.
Fault FlushFolderOf(const MapNames& names);

/// True when a temporary file of the map's name is there and the map is missing, or is only
/// the trace of the rename to it: an interrupted run may have stopped between the renames.
bool LeftoverInPlaceOfMap(const MapNames& names);

/// The backup beside such a leftover, as stored; false when there is none.
bool FindBackup(const MapNames& names, char (&backup)[kPathSize]);

enum class Finish {
  kFinished,   // the leftover was the whole new map: it is now the map, durably
  kNotProven,  // it is not exactly `image`: nothing was touched
  kFailed,     // an error was raised
};

/// Ends the commit an interrupted run left, when the temporary file holds exactly `image`,
/// the conversion of the backup: it becomes the map, durably.
Finish FinishCommit(const MapNames& names, std::span<const BYTE> image);

/// The pattern that finds the temporary files among the files `filespec` names; false when it
/// does not fit.
bool LeftoverPattern(const char* filespec, char (&pattern)[kPathSize]);

/// Queues, through `queue`, the map of every temporary file that an interrupted run left
/// among the files `filespec` names and whose map is missing; names the others, whose map
/// takes care of them. The folder part of `filespec` ends at `nameAt`.
void QueueLeftovers(const char* filespec, std::size_t nameAt,
                    void (*queue)(std::string_view folder, std::string_view name));

}  // namespace mapup6
