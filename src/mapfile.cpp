// mapfile.cpp - the map tables and the container's layout pins.
#include "mapfile.h"

#include "layout.h"

namespace mapup6 {

PIN_SIZE(HEADER5, 6);
PIN_OFFSET(HEADER5, version, 4);

// Byte packing matters from visibility on: natural alignment would move it from 18 to 20 and push
// the size past 37. INFO6 is an alias of INFO5, so these pins hold for both versions.
PIN_SIZE(INFO5, 37);
PIN_OFFSET(INFO5, x, 0);
PIN_OFFSET(INFO5, y, 4);
PIN_OFFSET(INFO5, z, 8);
PIN_OFFSET(INFO5, angle, 12);
PIN_OFFSET(INFO5, sector, 14);
PIN_OFFSET(INFO5, pskybits, 16);
PIN_OFFSET(INFO5, visibility, 18);
PIN_OFFSET(INFO5, songId, 22);
PIN_OFFSET(INFO5, parallax, 26);
PIN_OFFSET(INFO5, mapRevisions, 27);
PIN_OFFSET(INFO5, numsectors, 31);
PIN_OFFSET(INFO5, numwalls, 33);
PIN_OFFSET(INFO5, numsprites, 35);

// Static storage starts these tables as zeros, which agrees with the filled counts below starting
// at 0.
SECTOR sector[kMaxSectors];
WALL wall[kMaxWalls];
SPRITE sprite[kMaxSprites];
XSECTOR xsector[kMaxXSectors];
XWALL xwall[kMaxXWalls];
XSPRITE xsprite[kMaxXSprites];
sshort pskyoff[kMaxSkyTiles];
sshort numsectors;
sshort numwalls;
slong gSkyCount;
ulong gMapCRC;
int gSectorsFilled;
int gSpritesFilled;

}  // namespace mapup6
