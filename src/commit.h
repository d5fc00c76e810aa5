// commit.h - a converted map onto the disk, durably: its names, the temporary file, the
// flushes, the renames, and what a second run finishes after an interruption.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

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

/// Puts `image`, the conversion of the version-5 map under `names.filename`, under the map's
/// name and keeps the original under its backup name, durably: when it returns true, both
/// survive a power cut. At every moment the map is whole under its own name, or the original
/// under its backup name with the whole new map under the temporary name; no name is
/// replaced. A temporary file that holds a prefix of `image` is what an interrupted run left
/// of this same conversion: it is removed first. False after a raised error (whose handler
/// returned); the original is then whole under its own name unless the renames were done.
bool CommitImage(const MapNames& names, std::span<const BYTE> image);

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
