// leftover.cpp - what an interrupted run left in place of a map, finished on byte proof by
// whichever kind of run finds it: a conversion cut between its renames, or a restore.
#include "leftover.h"

#include "mapread.h"
#include "restore.h"

namespace mapup6 {

namespace {

// Reads the backup beside the map and converts it into `blocks.out`: the proof of either
// leftover. kFinished here means only that the backup converts.
Leftover ConvertBackup(const MapNames& names, const FinishBlocks& blocks) {
  if (!FindBackup(names, blocks.backup)) return Leftover::kNoBackup;
  FileStamp stamp;
  const Load loaded = LoadMap(blocks.backup, blocks.in, stamp);
  if (loaded == Load::kRefused) return Leftover::kRefused;
  if (loaded != Load::kLoaded) return Leftover::kNotProven;
  switch (ConvertImage(blocks.in.bytes.get(), blocks.in.length, blocks.out)) {
    case Conversion::kConverted:
      return Leftover::kFinished;
    case Conversion::kNotVersion5:
      return Leftover::kNotProven;
    case Conversion::kRefused:
      break;
  }
  return Leftover::kRefused;
}

Leftover FromFinish(Finish finish) {
  switch (finish) {
    case Finish::kFinished:
      return Leftover::kFinished;
    case Finish::kNotProven:
      return Leftover::kNotProven;
    case Finish::kFailed:
      break;
  }
  return Leftover::kRefused;
}

}  // namespace

Leftover FinishConversionLeftover(const MapNames& names, const FinishBlocks& blocks,
                                  bool lookOnly) {
  const Leftover proof = ConvertBackup(names, blocks);
  if (proof != Leftover::kFinished) return proof;
  const std::span<const BYTE> image = blocks.out.View();
  if (!lookOnly) return FromFinish(FinishCommit(names, image));
  return CanFinishCommit(names, image, blocks.found) ? Leftover::kFinished : Leftover::kNotProven;
}

Leftover FinishRestoreLeftover(const MapNames& names, const FinishBlocks& blocks, bool lookOnly) {
  if (!FindSetAside(names, blocks.found)) return Leftover::kNotProven;  // gone since the look
  const Leftover proof = ConvertBackup(names, blocks);
  if (proof != Leftover::kFinished) return proof;
  const std::span<const BYTE> image = blocks.out.View();
  if (lookOnly) return CanFinishRestore(names, image) ? Leftover::kFinished : Leftover::kNotProven;
  return FromFinish(FinishRestore(names, blocks.backup, image));
}

}  // namespace mapup6
