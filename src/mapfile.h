// mapfile.h - the map container of both versions and the tables that hold one map.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>

#include "sector.h"
#include "sprite.h"
#include "types.h"
#include "wall.h"

namespace mapup6 {

#pragma pack(push, 1)

/// File header, the same in both versions.
struct HEADER5 {
  char signature[4];  // "VRZ" and 0x1A
  sshort version;     // major number in the high byte, minor in the low byte
};
using HEADER6 = HEADER5;

/// Map-wide values, the same fields in both versions.
struct INFO5 {
  slong x;
  slong y;
  slong z;
  ushort angle;
  ushort sector;
  ushort pskybits;  // the sky table has 1 << pskybits entries
  slong visibility;
  slong songId;
  uchar parallax;
  slong mapRevisions;
  ushort numsectors;
  ushort numwalls;
  ushort numsprites;
};
using INFO6 = INFO5;

#pragma pack(pop)

inline constexpr char kMapSignature[4] = {'V', 'R', 'Z', 0x1A};
inline constexpr int kVersion5Major = 5;
inline constexpr int kFixupMinorBelow = 3;  // older minors get the fixups
inline constexpr sshort kVersion6 = 0x0600;
inline constexpr int kCrcSize = 4;

inline constexpr int kMaxSectors = 1024;
inline constexpr int kMaxWalls = 8192;
inline constexpr int kMaxSprites = 4096;
inline constexpr int kMaxXSectors = 512;
inline constexpr int kMaxXWalls = 512;
inline constexpr int kMaxXSprites = 2048;
inline constexpr int kMaxPSkyBits = 8;
inline constexpr int kMaxSkyTiles = 1 << kMaxPSkyBits;

// The map in hand, in version-6 layout. Never cleared between files: every entry that goes
// out has been rewritten for the current map first.
extern SECTOR sector[kMaxSectors];
extern WALL wall[kMaxWalls];
extern SPRITE sprite[kMaxSprites];
extern XSECTOR xsector[kMaxXSectors];
extern XWALL xwall[kMaxXWalls];
extern XSPRITE xsprite[kMaxXSprites];
extern sshort pskyoff[kMaxSkyTiles];
extern sshort numsectors;
extern sshort numwalls;
extern slong gSkyCount;
extern ulong gMapCRC;

// How many entries of `sector` and `sprite` the maps so far may have filled. Past them the
// tables still hold the zeros they start with.
extern int gSectorsFilled;
extern int gSpritesFilled;

/// True when a record's `extra` names an extension record.
constexpr bool HasExtension(sshort extra) {
  return extra > 0;
}

/// Walks one record stream of a map file of either version from `at` without reading it: its
/// `count` base records, each followed by its extension record when its `extra` names one.
/// Counts the extension records, and is false at the first whose index lies beyond
/// `xCapacity`. A stream cut short ends the walk at the end of `file`.
template <class Base, class Ext>
bool WalkStream(std::span<const BYTE> file, std::size_t& at, int count, int xCapacity,
                slong& extensions) {
  extensions = 0;
  for (int i = 0; i < count; ++i) {
    if (file.size() - at < sizeof(Base)) {
      at = file.size();
      return true;
    }
    sshort extra = 0;
    std::memcpy(&extra, file.data() + at + offsetof(Base, extra), sizeof extra);
    at += sizeof(Base);
    if (!HasExtension(extra)) continue;
    if (extra >= xCapacity) return false;
    ++extensions;
    at = file.size() - at < sizeof(Ext) ? file.size() : at + sizeof(Ext);
  }
  return true;
}

/// What a version-6 file holds, as many of each as there are: its size follows.
struct RecordCounts {
  slong skyTiles = 0;
  slong sectors = 0, xsectors = 0;
  slong walls = 0, xwalls = 0;
  slong sprites = 0, xsprites = 0;
};

/// The bytes of a version-6 file: the header, the info block, the sky table, the sector, wall
/// and sprite streams (each extension record after its base record), the CRC-32 trailer.
constexpr slong Version6Size(const RecordCounts& n) {
  return static_cast<slong>(sizeof(HEADER6) + sizeof(INFO6) + sizeof(sshort) * n.skyTiles +
                            sizeof(SECTOR) * n.sectors + sizeof(XSECTOR) * n.xsectors +
                            sizeof(WALL) * n.walls + sizeof(XWALL) * n.xwalls +
                            sizeof(SPRITE) * n.sprites + sizeof(XSPRITE) * n.xsprites + kCrcSize);
}

/// The longest version-6 map the tables can hold: every table full, every record extended.
inline constexpr slong kLargestMap6 = Version6Size(
    {kMaxSkyTiles, kMaxSectors, kMaxSectors, kMaxWalls, kMaxWalls, kMaxSprites, kMaxSprites});

}  // namespace mapup6
