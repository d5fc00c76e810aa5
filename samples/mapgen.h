// mapgen.h - makes version-5 map images, for the sample, the tests and the benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mapfile.h"

namespace mapgen {

using mapup6::BYTE;

/// A version-5 map as lists of records. A record's extension is written exactly when its
/// base record's `extra` is greater than 0.
struct Map5 {
  int minor = 0;
  mapup6::INFO5 info{};                // the counts are set from the lists
  std::vector<mapup6::sshort> sky{0};  // 1 << info.pskybits entries
  struct Sector {
    mapup6::SECTOR5 base;
    mapup6::XSECTOR5 ext;
  };
  struct Wall {
    mapup6::WALL5 base;
    mapup6::XWALL5 ext;
  };
  struct Sprite {
    mapup6::SPRITE5 base;
    mapup6::XSPRITE5 ext;
  };
  std::vector<Sector> sectors;
  std::vector<Wall> walls;
  std::vector<Sprite> sprites;
  std::vector<BYTE> trailing;  // bytes after the sprite stream

  /// The file image: header, info block, sky table, the three streams, the trailing bytes.
  std::vector<BYTE> Image() const;
};

/// Fills a record with bytes of a fixed pseudo-random sequence picked by `seed`.
void FillPattern(void* record, std::size_t size, std::uint32_t seed);

/// LEVEL1.MAP of the worked example: minor 2, pskybits 2, 2 sectors, 8 walls, 3 sprites,
/// one slide sector and one marker sprite; 650 bytes.
Map5 WorkedExample();
/// No sectors, walls or sprites and one sky entry: 45 bytes.
Map5 EmptyMap(int minor = 3);
/// Every table full, every extension slot named: the largest map the tool converts.
Map5 MaximalMap(int minor = 3);
/// A map of `sectors`, `walls` and `sprites` records, about a third with extensions.
Map5 RandomMap(std::uint32_t seed, int sectors, int walls, int sprites, int minor = 3);

/// Writes `image` to `path`; false on failure.
bool WriteFile(const std::string& path, const std::vector<BYTE>& image);

}  // namespace mapgen
