// sprite.cpp - sprite records: layout pins, conversion and the marker-angle fixup.
#include "sprite.h"

#include <span>

#include "layout.h"
#include "mapfile.h"

namespace mapup6 {

// Turns version-5 sprite records into version-6 ones. ConvertSprite copies the plain record member
// by member into its new order, and ConvertXSprite carries the bit-packed extension record over
// through a table of field moves. FixMarkerAngles then works on the shared `sprite` table rather
// than on a single record, so it has to run after the sprites are converted into it. The layout
// pins and static assertions hold the structs to their byte layouts at compile time.
PIN_SIZE(SPRITE5, 43);
PIN_OFFSET(SPRITE5, x, 0);
PIN_OFFSET(SPRITE5, y, 4);
PIN_OFFSET(SPRITE5, z, 8);
PIN_OFFSET(SPRITE5, cstat, 12);
PIN_OFFSET(SPRITE5, shade, 14);
PIN_OFFSET(SPRITE5, pal, 15);
PIN_OFFSET(SPRITE5, clipdist, 16);
PIN_OFFSET(SPRITE5, xrepeat, 17);
PIN_OFFSET(SPRITE5, yrepeat, 18);
PIN_OFFSET(SPRITE5, xoffset, 19);
PIN_OFFSET(SPRITE5, yoffset, 20);
// From here on the two-byte members sit at odd offsets, which relies on the struct being packed to
// 1; the last one, 41 plus 2 bytes, gives the size of 43.
PIN_OFFSET(SPRITE5, picnum, 21);
PIN_OFFSET(SPRITE5, ang, 23);
PIN_OFFSET(SPRITE5, xvel, 25);
PIN_OFFSET(SPRITE5, yvel, 27);
PIN_OFFSET(SPRITE5, zvel, 29);
PIN_OFFSET(SPRITE5, owner, 31);
PIN_OFFSET(SPRITE5, sectnum, 33);
PIN_OFFSET(SPRITE5, statnum, 35);
PIN_OFFSET(SPRITE5, type, 37);
PIN_OFFSET(SPRITE5, mass, 39);
PIN_OFFSET(SPRITE5, extra, 41);

PIN_SIZE(SPRITE, 44);
PIN_OFFSET(SPRITE, x, 0);
PIN_OFFSET(SPRITE, y, 4);
PIN_OFFSET(SPRITE, z, 8);
PIN_OFFSET(SPRITE, cstat, 12);
PIN_OFFSET(SPRITE, picnum, 14);
PIN_OFFSET(SPRITE, shade, 16);
PIN_OFFSET(SPRITE, pal, 17);
PIN_OFFSET(SPRITE, clipdist, 18);
PIN_OFFSET(SPRITE, filler, 19);
PIN_OFFSET(SPRITE, xrepeat, 20);
PIN_OFFSET(SPRITE, yrepeat, 21);
PIN_OFFSET(SPRITE, xoffset, 22);
PIN_OFFSET(SPRITE, yoffset, 23);
PIN_OFFSET(SPRITE, sectnum, 24);
PIN_OFFSET(SPRITE, statnum, 26);
PIN_OFFSET(SPRITE, ang, 28);
PIN_OFFSET(SPRITE, owner, 30);
PIN_OFFSET(SPRITE, xvel, 32);
PIN_OFFSET(SPRITE, yvel, 34);
PIN_OFFSET(SPRITE, zvel, 36);
PIN_OFFSET(SPRITE, type, 38);
PIN_OFFSET(SPRITE, flags, 40);
PIN_OFFSET(SPRITE, extra, 42);

PIN_SIZE(XSPRITE5, 56);
// Both records take 56 bytes, so a size check cannot tell them apart; their fields lie in
// different places all the same.
PIN_SIZE(XSPRITE, 56);
static_assert(FieldsAreDisjoint(XSPRITE5::kFields, sizeof(XSPRITE5)));
static_assert(FieldsAreDisjoint(XSPRITE::kFields, sizeof(XSPRITE)));

namespace {

using X5 = XSPRITE5;
using X6 = XSPRITE;

// What version 6 keeps of a version-5 extension record. The run-time state of a sprite
// (busy, isTriggered, moveState to stateTimer) starts afresh; burnTime and burnSource are new.
constexpr FieldMove kXSpriteMoves[] = {
    {X6::reference, X5::reference},
    {X6::state, X5::state},
    {X6::txID, X5::txID},
    {X6::rxID, X5::rxID},
    {X6::command, X5::command},
    {X6::triggerOn, X5::triggerOn},
    {X6::triggerOff, X5::triggerOff},
    {X6::busyTime, X5::busyTime},
    {X6::waitTime, X5::waitTime},
    {X6::restState, X5::restState},
    {X6::interruptable, X5::interruptable},
    {X6::difficulty, X5::difficulty},
    {X6::soundKit, X5::soundKit},
    {X6::decoupled, X5::decoupled},
    {X6::triggerOnce, X5::triggerOnce},
    {X6::key, X5::key},
    {X6::triggerPush, X5::triggerPush},
    {X6::triggerImpact, X5::triggerImpact},
    {X6::triggerExplode, X5::triggerExplode},
    {X6::triggerPickup, X5::triggerPickup},
    {X6::triggerTouch, X5::triggerTouch},
    {X6::triggerSight, X5::triggerSight},
    {X6::triggerProximity, X5::triggerProximity},
    {X6::data1, X5::data1},
    {X6::data2, X5::data2},
    {X6::data3, X5::data3},
    {X6::support, X5::support},
    {X6::respawn, X5::respawn},
    {X6::respawnTime, X5::respawnTime},
    {X6::launchMode, X5::launchMode},
};
// Guards against cutting a value short when a field is moved. It says nothing of fields left out
// of the table: map, triggerReserved1 and triggerReserved2 are not listed either and end up 0.
static_assert(MovesKeepWidths(kXSpriteMoves));

// Angles count 2048 steps to the circle, so a half circle is the first value that gets turned
// back.
constexpr sshort kHalfCircle = 1024;
constexpr sshort kFullCircle = 2048;

}  // namespace

void ConvertSprite(const SPRITE5& src, SPRITE& dst) {
  dst.x = src.x;
  dst.y = src.y;
  dst.z = src.z;
  dst.cstat = src.cstat;
  dst.picnum = src.picnum;
  dst.shade = src.shade;
  dst.pal = src.pal;
  dst.clipdist = src.clipdist;
  // Neither this byte nor `flags` has a source in version 5. Both are set so that nothing from an
  // earlier use of the entry remains.
  dst.filler = 0;
  dst.xrepeat = src.xrepeat;
  dst.yrepeat = src.yrepeat;
  dst.xoffset = src.xoffset;
  dst.yoffset = src.yoffset;
  dst.sectnum = src.sectnum;
  dst.statnum = src.statnum;
  dst.ang = src.ang;
  dst.owner = src.owner;
  dst.xvel = src.xvel;
  dst.yvel = src.yvel;
  dst.zvel = src.zvel;
  // Keeps the 16 bits and changes only how they are read: 40000 would become -25536.
  dst.type = static_cast<sshort>(src.type);
  dst.flags = 0;
  dst.extra = src.extra;
}

void ConvertXSprite(const XSPRITE5& src, XSPRITE& dst) {
  // Clearing comes before the moves, so the fields without a move start from 0 and not from the
  // entry's previous contents.
  ApplyMoves<kXSpriteMoves>(src, dst);
}

// Past the entries the maps have filled the table is zero, and zero is no marker: the walk
// stops there and leaves the table as a walk over every entry would.
static_assert(kStatMarker != 0);

void FixMarkerAngles() {
  // Angles from 0 to 2047 end up between -1024 and 1023: 1023 stays, 1024 becomes -1024 and 1536
  // becomes -512. Results in that range fail the test on a later pass, so entries left by earlier
  // maps are not turned twice.
  for (SPRITE& s : std::span(sprite, gSpritesFilled))
    if (s.statnum == kStatMarker && s.ang >= kHalfCircle)
      s.ang = static_cast<sshort>(s.ang - kFullCircle);
}

}  // namespace mapup6
