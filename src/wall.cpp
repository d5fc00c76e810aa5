// wall.cpp - wall records: layout pins and conversion.
#include "wall.h"

#include "layout.h"

namespace mapup6 {

// Turns version-5 wall records and their extension records into version-6 ones, relying on the
// byte layouts pinned here. Plain walls are assigned member by member, while extension records go
// through a table of bitfield moves.
PIN_SIZE(WALL5, 32);
PIN_OFFSET(WALL5, x, 0);
PIN_OFFSET(WALL5, y, 4);
PIN_OFFSET(WALL5, point2, 8);
PIN_OFFSET(WALL5, nextsector, 10);
PIN_OFFSET(WALL5, nextwall, 12);
PIN_OFFSET(WALL5, picnum, 14);
PIN_OFFSET(WALL5, overpicnum, 16);
PIN_OFFSET(WALL5, shade, 18);
PIN_OFFSET(WALL5, pal, 19);
PIN_OFFSET(WALL5, cstat, 20);
PIN_OFFSET(WALL5, xrepeat, 22);
PIN_OFFSET(WALL5, yrepeat, 23);
PIN_OFFSET(WALL5, xpanning, 24);
PIN_OFFSET(WALL5, ypanning, 25);
PIN_OFFSET(WALL5, type, 26);
PIN_OFFSET(WALL5, hitag, 28);
PIN_OFFSET(WALL5, extra, 30);

// Same size as version 5, but nextwall and nextsector trade places and cstat moves from 20 to 14,
// pushing picnum through pal two bytes on. Offsets agree again from xrepeat at 22.
PIN_SIZE(WALL, 32);
PIN_OFFSET(WALL, x, 0);
PIN_OFFSET(WALL, y, 4);
PIN_OFFSET(WALL, point2, 8);
PIN_OFFSET(WALL, nextwall, 10);
PIN_OFFSET(WALL, nextsector, 12);
PIN_OFFSET(WALL, cstat, 14);
PIN_OFFSET(WALL, picnum, 16);
PIN_OFFSET(WALL, overpicnum, 18);
PIN_OFFSET(WALL, shade, 20);
PIN_OFFSET(WALL, pal, 21);
PIN_OFFSET(WALL, xrepeat, 22);
PIN_OFFSET(WALL, yrepeat, 23);
PIN_OFFSET(WALL, xpanning, 24);
PIN_OFFSET(WALL, ypanning, 25);
PIN_OFFSET(WALL, type, 26);
PIN_OFFSET(WALL, hitag, 28);
PIN_OFFSET(WALL, extra, 30);

PIN_SIZE(XWALL5, 28);
PIN_SIZE(XWALL, 24);
// Two fields sharing a bit would overwrite each other when moved.
static_assert(FieldsAreDisjoint(XWALL5::kFields, sizeof(XWALL5)));
static_assert(FieldsAreDisjoint(XWALL::kFields, sizeof(XWALL)));

namespace {

using X5 = XWALL5;
using X6 = XWALL;

// What version 6 keeps of a version-5 extension record. `map`, the reserved triggers, the
// pan fractions and the padding are not carried.
constexpr FieldMove kXWallMoves[] = {
    {X6::reference, X5::reference},
    {X6::state, X5::state},
    {X6::busy, X5::busy},
    {X6::data, X5::data},
    {X6::txID, X5::txID},
    {X6::rxID, X5::rxID},
    {X6::command, X5::command},
    {X6::triggerOn, X5::triggerOn},
    {X6::triggerOff, X5::triggerOff},
    {X6::busyTime, X5::busyTime},
    {X6::waitTime, X5::waitTime},
    {X6::restState, X5::restState},
    {X6::interruptable, X5::interruptable},
    {X6::panAlways, X5::panAlways},
    {X6::panXVel, X5::panXVel},
    {X6::panYVel, X5::panYVel},
    {X6::decoupled, X5::decoupled},
    {X6::triggerOnce, X5::triggerOnce},
    {X6::isTriggered, X5::isTriggered},
    {X6::key, X5::key},
    {X6::triggerPush, X5::triggerPush},
    {X6::triggerImpact, X5::triggerImpact},
    {X6::triggerExplode, X5::triggerExplode},
};
// Positions may differ but widths may not, or values would be cut: panXVel has eight bits in both,
// at 16 to 23 before and 15 to 22 after.
static_assert(MovesKeepWidths(kXWallMoves));

}  // namespace

// The two records must not share memory: writing nextwall at offset 10 would destroy the source's
// nextsector before it is read.
void ConvertWall(const WALL5& src, WALL& dst) {
  dst.x = src.x;
  dst.y = src.y;
  // Keeps the 16 bits, not the number: 65535 becomes -1.
  dst.point2 = static_cast<sshort>(src.point2);
  dst.nextwall = src.nextwall;
  dst.nextsector = src.nextsector;
  dst.cstat = static_cast<ushort>(src.cstat);
  dst.picnum = src.picnum;
  dst.overpicnum = src.overpicnum;
  dst.shade = src.shade;
  dst.pal = src.pal;
  dst.xrepeat = src.xrepeat;
  dst.yrepeat = src.yrepeat;
  dst.xpanning = src.xpanning;
  dst.ypanning = src.ypanning;
  dst.type = src.type;
  dst.hitag = src.hitag;
  dst.extra = src.extra;
}

// Units cannot be copied whole, as positions shift after restState: key goes from bits 3 to 5 to
// bits 2 to 4. A field is carried only if kXWallMoves lists it.
void ConvertXWall(const XWALL5& src, XWALL& dst) {
  ApplyMoves<kXWallMoves>(src, dst);
}

}  // namespace mapup6
