// commit.h - a converted map onto the disk: its names, the temporary file, the renames.
#pragma once

#include <span>

#include "misc.h"
#include "types.h"

namespace mapup6 {

inline constexpr char kBackupExtension[] = "MA5";
inline constexpr char kTemporaryExtension[] = "MU~";  // the new image until it is complete

/// The names one map goes through on disk.
struct MapNames {
  char filename[kPathSize];     // the map's own name: the original, then the new map
  char bakfilename[kPathSize];  // the original once the new map is in place
  char tempname[kPathSize];     // where the new image is built until it is complete
};

/// Fills `names` for the map `filespec`; false when one of them does not fit a path buffer.
bool MakeNames(const char* filespec, MapNames& names);

/// Puts `image` under the map's name and keeps the original under its backup name. At every
/// step the map is whole under its own name or under its backup name, and no name is
/// replaced. False after a raised error (whose handler returned), the original in place.
bool CommitImage(const MapNames& names, std::span<const BYTE> image);

/// Names every temporary file that an interrupted run left among the files `filespec` names;
/// `path` is the folder part of `filespec`, which the found names are shown with.
void ReportLeftovers(const char* filespec, const char* path);

}  // namespace mapup6
