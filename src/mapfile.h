// mapfile.h - the map container of both versions and the tables that hold one map.
#pragma once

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

/// True when a record's `extra` names an extension record.
constexpr bool HasExtension(sshort extra) {
  return extra > 0;
}

}  // namespace mapup6
