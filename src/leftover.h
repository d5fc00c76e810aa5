// leftover.h - what an interrupted run left in place of a map, finished on byte proof by
// whichever kind of run finds it: a conversion cut between its renames, or a restore.
#pragma once

#include "commit.h"
#include "convert.h"

namespace mapup6 {

/// How a leftover came out.
enum class Leftover {
  kNoBackup,   // no backup beside it: nothing to prove it by, nothing touched
  kFinished,   // finished (under -n: would be), durably
  kNotProven,  // not what the interrupted run made of the backup: nothing touched
  kRefused,    // an error was raised
};

/// The blocks a finish works in: the backup is read into `in` and converted into `out`, which
/// holds its conversion afterwards; `backup` receives the backup's name as stored, `found` the
/// leftover's.
struct FinishBlocks {
  MapImage& in;
  MapImage& out;
  char (&backup)[kPathSize];
  char (&found)[kPathSize];
};

/// Finishes the conversion an interrupted run left between its renames (the map missing beside
/// its new file NAME.MU~): NAME.MU~ becomes the map when it is exactly the conversion of the
/// backup. With `lookOnly`, nothing is changed: what a run would do is told.
Leftover FinishConversionLeftover(const MapNames& names, const FinishBlocks& blocks, bool lookOnly);

/// Finishes the restore an interrupted run left between its renames (the map missing beside
/// NAME.MR~, whose name as stored `blocks.found` receives): the backup becomes the map when
/// NAME.MR~ is exactly its conversion, or no map. With `lookOnly`, nothing is changed.
Leftover FinishRestoreLeftover(const MapNames& names, const FinishBlocks& blocks, bool lookOnly);

}  // namespace mapup6
