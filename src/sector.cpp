// sector.cpp - sector records: layout pins, conversion and the slide-sector fixup.
#include "sector.h"

#include <span>

#include "layout.h"
#include "mapfile.h"

namespace mapup6 {

// Turns version-5 sector records into version-6 ones. ConvertSector handles the plain record,
// rescaling the slopes and settling the stat flags by the result, while ConvertXSector handles the
// bit-packed extension record by working through a table of field moves. FixSlideSectors is a
// separate pass over the shared `sector` table: it sees only what is already there, so it has to
// follow the conversion of the sectors it is meant to change. The pins and static assertions tie
// the structs to their byte layouts at compile time.
PIN_SIZE(SECTOR5, 37);
PIN_OFFSET(SECTOR5, wallptr, 0);
PIN_OFFSET(SECTOR5, wallnum, 2);
PIN_OFFSET(SECTOR5, ceilingpicnum, 4);
PIN_OFFSET(SECTOR5, floorpicnum, 6);
PIN_OFFSET(SECTOR5, ceilingslope, 8);
PIN_OFFSET(SECTOR5, floorslope, 10);
PIN_OFFSET(SECTOR5, ceilingz, 12);
PIN_OFFSET(SECTOR5, floorz, 16);
PIN_OFFSET(SECTOR5, ceilingshade, 20);
PIN_OFFSET(SECTOR5, floorshade, 21);
PIN_OFFSET(SECTOR5, ceilingxpanning, 22);
PIN_OFFSET(SECTOR5, floorxpanning, 23);
PIN_OFFSET(SECTOR5, ceilingypanning, 24);
PIN_OFFSET(SECTOR5, floorypanning, 25);
PIN_OFFSET(SECTOR5, ceilingstat, 26);
PIN_OFFSET(SECTOR5, floorstat, 27);
PIN_OFFSET(SECTOR5, ceilingpal, 28);
PIN_OFFSET(SECTOR5, floorpal, 29);
PIN_OFFSET(SECTOR5, visibility, 30);
// The lone visibility byte at 30 puts this field and the two after it at odd offsets, which works
// only because the struct is packed to 1. The last field, 35 plus 2 bytes, gives the size of 37.
PIN_OFFSET(SECTOR5, type, 31);
PIN_OFFSET(SECTOR5, hitag, 33);
PIN_OFFSET(SECTOR5, extra, 35);

PIN_SIZE(SECTOR, 40);
PIN_OFFSET(SECTOR, wallptr, 0);
PIN_OFFSET(SECTOR, wallnum, 2);
PIN_OFFSET(SECTOR, ceilingz, 4);
PIN_OFFSET(SECTOR, floorz, 8);
PIN_OFFSET(SECTOR, ceilingstat, 12);
PIN_OFFSET(SECTOR, floorstat, 14);
PIN_OFFSET(SECTOR, ceilingpicnum, 16);
PIN_OFFSET(SECTOR, ceilingslope, 18);
PIN_OFFSET(SECTOR, ceilingshade, 20);
PIN_OFFSET(SECTOR, ceilingpal, 21);
PIN_OFFSET(SECTOR, ceilingxpanning, 22);
PIN_OFFSET(SECTOR, ceilingypanning, 23);
PIN_OFFSET(SECTOR, floorpicnum, 24);
PIN_OFFSET(SECTOR, floorslope, 26);
PIN_OFFSET(SECTOR, floorshade, 28);
PIN_OFFSET(SECTOR, floorpal, 29);
PIN_OFFSET(SECTOR, floorxpanning, 30);
PIN_OFFSET(SECTOR, floorypanning, 31);
PIN_OFFSET(SECTOR, visibility, 32);
PIN_OFFSET(SECTOR, filler, 33);
PIN_OFFSET(SECTOR, type, 34);
PIN_OFFSET(SECTOR, hitag, 36);
PIN_OFFSET(SECTOR, extra, 38);

PIN_SIZE(XSECTOR5, 56);
// Fifteen units of 4 bytes, one more than version 5, so the two extension records cannot share a
// read or write size.
PIN_SIZE(XSECTOR, 60);
// Overlapping fields would let one move overwrite bits that another has just set. Bits that belong
// to no field are accepted, such as 30 and 31 of the unit at 12.
static_assert(FieldsAreDisjoint(XSECTOR5::kFields, sizeof(XSECTOR5)));
static_assert(FieldsAreDisjoint(XSECTOR::kFields, sizeof(XSECTOR)));

namespace {

using X5 = XSECTOR5;
using X6 = XSECTOR;

// What version 6 keeps of a version-5 extension record. `busy`, the pan fractions and the
// padding are not carried; `crush` and `pad` are new and stay 0.
constexpr FieldMove kXSectorMoves[] = {
    {X6::reference, X5::reference},
    {X6::state, X5::state},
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
    {X6::amplitude, X5::amplitude},
    {X6::freq, X5::freq},
    {X6::phase, X5::phase},
    {X6::wave, X5::wave},
    {X6::shadeAlways, X5::shadeAlways},
    {X6::shadeFloor, X5::shadeFloor},
    {X6::shadeCeiling, X5::shadeCeiling},
    {X6::shadeWalls, X5::shadeWalls},
    {X6::shade, X5::shade},
    {X6::panAlways, X5::panAlways},
    {X6::panFloor, X5::panFloor},
    {X6::panCeiling, X5::panCeiling},
    {X6::drag, X5::drag},
    {X6::underwater, X5::underwater},
    {X6::depth, X5::depth},
    {X6::panVel, X5::panVel},
    {X6::panAngle, X5::panAngle},
    {X6::wind, X5::wind},
    {X6::decoupled, X5::decoupled},
    {X6::triggerOnce, X5::triggerOnce},
    {X6::isTriggered, X5::isTriggered},
    {X6::key, X5::key},
    {X6::triggerPush, X5::triggerPush},
    {X6::triggerImpact, X5::triggerImpact},
    {X6::triggerExplode, X5::triggerExplode},
    {X6::triggerEnter, X5::triggerEnter},
    {X6::triggerExit, X5::triggerExit},
    {X6::triggerWPush, X5::triggerWPush},
    {X6::triggerReserved1, X5::triggerReserved1},
    {X6::triggerReserved2, X5::triggerReserved2},
    {X6::offCeilZ, X5::offCeilZ},
    {X6::onCeilZ, X5::onCeilZ},
    {X6::offFloorZ, X5::offFloorZ},
    {X6::onFloorZ, X5::onFloorZ},
    {X6::marker0, X5::marker0},
    {X6::marker1, X5::marker1},
};
// A narrower destination would lose high bits. Places may differ freely: wave goes from bits 0-3
// to bits 8-11 and stays four bits wide.
static_assert(MovesKeepWidths(kXSectorMoves));

// Bit 1, the same in the one-byte stat of version 5 and the two-byte stat of version 6.
constexpr ushort kSlopedFlag = 0x0002;

// Version 6 measures slopes in finer steps: the old value times 32, kept to 16 bits.
sshort ConvertSlope(sshort slope5) {
  // Shifting the unsigned form avoids shifting a negative number, and the casts drop what passes
  // 16 bits: -3 is 0xFFFD, becomes 0x1FFFA0 and is cut to 0xFFA0, which is -96.
  return static_cast<sshort>(static_cast<ushort>(static_cast<ushort>(slope5) << 5));
}

// A stat keeps its sloped flag only while the converted slope is not flat.
ushort StatForSlope(uchar stat5, sshort slope6) {
  // The flag is only ever cleared here, never set: 0x43 with slope 0 gives 0x41, while a slope
  // other than 0 leaves the stat as it was.
  return slope6 == 0 ? static_cast<ushort>(stat5 & ~kSlopedFlag) : stat5;
}

}  // namespace

void ConvertSector(const SECTOR5& src, SECTOR& dst) {
  dst.wallptr = static_cast<sshort>(src.wallptr);
  dst.wallnum = static_cast<sshort>(src.wallnum);
  dst.ceilingz = src.ceilingz;
  dst.floorz = src.floorz;
  dst.ceilingpicnum = src.ceilingpicnum;
  dst.ceilingslope = ConvertSlope(src.ceilingslope);
  // Reads the slope just stored in `dst`, so the line above has to come first; the floor pair
  // below depends on the same order.
  dst.ceilingstat = StatForSlope(src.ceilingstat, dst.ceilingslope);
  dst.ceilingshade = src.ceilingshade;
  dst.ceilingpal = src.ceilingpal;
  dst.ceilingxpanning = src.ceilingxpanning;
  dst.ceilingypanning = src.ceilingypanning;
  dst.floorpicnum = src.floorpicnum;
  dst.floorslope = ConvertSlope(src.floorslope);
  dst.floorstat = StatForSlope(src.floorstat, dst.floorslope);
  dst.floorshade = src.floorshade;
  dst.floorpal = src.floorpal;
  dst.floorxpanning = src.floorxpanning;
  dst.floorypanning = src.floorypanning;
  dst.visibility = src.visibility;
  // Has no source in version 5; without this the entry would keep whatever byte was there before.
  dst.filler = 0;
  dst.type = src.type;
  dst.hitag = src.hitag;
  dst.extra = src.extra;
}

void ConvertXSector(const XSECTOR5& src, XSECTOR& dst) {
  // The table is a template argument, so it has to be known at compile time. A field missing from
  // it ends up 0, because the record is cleared first.
  ApplyMoves<kXSectorMoves>(src, dst);
}

// Past the entries the maps have filled the table is zero, and zero is no slide: the walk
// stops there and leaves the table as a walk over every entry would.
static_assert(kSectorSlide != 0);

void FixSlideSectors() {
  // A count of 0 makes this a no-op. Entries renumbered in an earlier pass no longer match, so
  // walking them again is harmless.
  for (SECTOR& s : std::span(sector, gSectorsFilled))
    if (s.type == kSectorSlide) s.type = kSectorSlideMarked;
}

}  // namespace mapup6
