// convert.h - the conversion of one map: the bytes of a version-5 map in, the version-6 image
// out. No disk and no output: errors go through _ThrowError.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "mapfile.h"
#include "types.h"

namespace mapup6 {

/// A whole map file image in a heap block, which later images reuse when it is large enough.
struct MapImage {
  std::unique_ptr<BYTE[]> bytes;
  slong length = 0;    // bytes of the image
  slong capacity = 0;  // bytes of the block

  /// Makes the block hold at least `size` bytes (one at least) and sets `length` to `size`.
  /// A smaller block is released first; false, with no block, when memory cannot be had.
  bool Reserve(slong size);
  /// The image's bytes.
  std::span<const BYTE> View() const { return {bytes.get(), static_cast<std::size_t>(length)}; }
};

/// True when the header is a version-5 map's: its signature, and major version 5.
bool IsVersion5(const HEADER5& header);
/// True when the header is a version-6 map's: its signature, and major version 6.
bool IsVersion6(const HEADER6& header);

/// The longest version-5 map the tables can hold: every table full, every record extended.
/// Bytes past it can never be a part of a map that converts.
inline constexpr slong kLargestMap5 =
    static_cast<slong>(sizeof(HEADER5) + sizeof(INFO5) + sizeof(sshort) * kMaxSkyTiles +
                       kMaxSectors * (sizeof(SECTOR5) + sizeof(XSECTOR5)) +
                       kMaxWalls * (sizeof(WALL5) + sizeof(XWALL5)) +
                       kMaxSprites * (sizeof(SPRITE5) + sizeof(XSPRITE5)));

enum class Conversion {
  kConverted,    // the tables hold the map and `out` its version-6 image
  kNotVersion5,  // wrong signature or major number: the file is to be skipped
  kRefused,      // an error was raised (and its handler returned)
};

/// Converts the version-5 image into the map tables and builds the version-6 image, closed by
/// its CRC-32 (also left in gMapCRC), into `out`, whose block is reused if large enough. Errors
/// go through _ThrowError: a short image, a map beyond the tables, a block not to be had.
Conversion ConvertImage(BYTE* image, slong length, MapImage& out);

}  // namespace mapup6
