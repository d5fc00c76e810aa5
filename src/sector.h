// sector.h - sector records of both map versions and their conversion.
#pragma once

#include <cstddef>

#include "bits.h"
#include "types.h"

namespace mapup6 {

#pragma pack(push, 1)

/// Version-5 sector, as read from the file.
struct SECTOR5 {
  // Unsigned here but signed in version 6. The conversion keeps the 16 bits and not the number, so
  // 40000 would arrive as -25536; the same goes for `wallnum`.
  ushort wallptr;
  ushort wallnum;
  sshort ceilingpicnum;
  sshort floorpicnum;
  // Multiplied by 32 on conversion and cut to 16 bits, so only -1024 to 1023 keep their
  // proportion: 1023 becomes 32736, but 1024 becomes -32768 and 2048 becomes 0, which then counts
  // as flat.
  sshort ceilingslope;
  sshort floorslope;
  slong ceilingz;
  slong floorz;
  schar ceilingshade;
  schar floorshade;
  // Ceiling and floor members alternate in this record, whereas version 6 groups them by surface.
  // The two structs therefore have to be converted member by member and cannot be copied as
  // blocks.
  uchar ceilingxpanning;
  uchar floorxpanning;
  uchar ceilingypanning;
  uchar floorypanning;
  uchar ceilingstat;
  uchar floorstat;
  uchar ceilingpal;
  uchar floorpal;
  uchar visibility;
  // Sits at the odd offset 31. Read it by value, as the conversion does: a plain pointer or
  // reference to it would be misaligned.
  ushort type;
  sshort hitag;
  sshort extra;
};

/// Version-6 sector: an entry of `sector` and its file bytes.
struct SECTOR {
  sshort wallptr;
  sshort wallnum;
  slong ceilingz;
  slong floorz;
  // Two bytes wide where version 5 has one; after conversion bits 8 to 15 are zero, since the old
  // stat has nothing to put there.
  ushort ceilingstat;  // bit 1: sloped ceiling
  ushort floorstat;    // bit 1: sloped floor
  sshort ceilingpicnum;
  sshort ceilingslope;
  schar ceilingshade;
  uchar ceilingpal;
  uchar ceilingxpanning;
  uchar ceilingypanning;
  sshort floorpicnum;
  sshort floorslope;
  schar floorshade;
  uchar floorpal;
  uchar floorxpanning;
  uchar floorypanning;
  uchar visibility;
  // Keeps `type` and the members after it on even offsets. It is part of the 40 bytes, so removing
  // it would shift the rest of the record.
  uchar filler;
  // FixSlideSectors rewrites this member in place, so its value depends on whether that pass has
  // run yet.
  ushort type;
  sshort hitag;
  sshort extra;  // > 0: index into `xsector`
};

#pragma pack(pop)

// F(name, unit, first bit, last bit, sign)
#define XSECTOR5_FIELDS(F)                 \
  F(reference, 0, 0, 13, kSigned)          \
  F(state, 0, 14, 14, kUnsigned)           \
  F(busy, 0, 15, 31, kUnsigned)            \
  F(data, 4, 0, 15, kSigned)               \
  F(txID, 4, 16, 25, kUnsigned)            \
  F(rxID, 8, 0, 9, kUnsigned)              \
  F(command, 8, 10, 17, kUnsigned)         \
  F(triggerOn, 8, 18, 18, kUnsigned)       \
  F(triggerOff, 8, 19, 19, kUnsigned)      \
  F(busyTime, 8, 20, 31, kUnsigned)        \
  F(waitTime, 12, 0, 11, kUnsigned)        \
  F(restState, 12, 12, 12, kUnsigned)      \
  F(shadeAlways, 12, 13, 13, kUnsigned)    \
  F(amplitude, 12, 14, 21, kSigned)        \
  F(freq, 12, 22, 29, kUnsigned)           \
  F(wave, 16, 0, 3, kUnsigned)             \
  F(phase, 16, 4, 11, kUnsigned)           \
  F(shadeFloor, 16, 12, 12, kUnsigned)     \
  F(shadeCeiling, 16, 13, 13, kUnsigned)   \
  F(shadeWalls, 16, 14, 14, kUnsigned)     \
  F(shade, 16, 15, 22, kSigned)            \
  F(panAlways, 16, 23, 23, kUnsigned)      \
  F(panFloor, 16, 24, 24, kUnsigned)       \
  F(panCeiling, 16, 25, 25, kUnsigned)     \
  F(drag, 16, 26, 26, kUnsigned)           \
  F(underwater, 16, 27, 27, kUnsigned)     \
  F(depth, 16, 28, 29, kUnsigned)          \
  F(panVel, 20, 0, 7, kUnsigned)           \
  F(panAngle, 20, 8, 18, kUnsigned)        \
  F(wind, 20, 19, 19, kUnsigned)           \
  F(decoupled, 20, 20, 20, kUnsigned)      \
  F(triggerOnce, 20, 21, 21, kUnsigned)    \
  F(isTriggered, 20, 22, 22, kUnsigned)    \
  F(key, 20, 23, 25, kUnsigned)            \
  F(triggerPush, 20, 26, 26, kUnsigned)    \
  F(triggerImpact, 20, 27, 27, kUnsigned)  \
  F(triggerExplode, 20, 28, 28, kUnsigned) \
  F(triggerEnter, 20, 29, 29, kUnsigned)   \
  F(triggerExit, 20, 30, 30, kUnsigned)    \
  F(triggerWPush, 20, 31, 31, kUnsigned)   \
  F(triggerReserved1, 24, 0, 0, kUnsigned) \
  F(triggerReserved2, 24, 1, 1, kUnsigned) \
  F(offCeilZ, 28, 0, 31, kSigned)          \
  F(onCeilZ, 32, 0, 31, kSigned)           \
  F(offFloorZ, 36, 0, 31, kSigned)         \
  F(onFloorZ, 40, 0, 31, kSigned)          \
  F(marker0, 44, 0, 15, kSigned)           \
  F(marker1, 44, 16, 31, kSigned)          \
  F(ceilxpanFrac, 48, 0, 7, kUnsigned)     \
  F(ceilypanFrac, 48, 8, 15, kUnsigned)    \
  F(floorxpanFrac, 48, 16, 23, kUnsigned)  \
  F(floorypanFrac, 48, 24, 31, kUnsigned)  \
  F(interruptable, 52, 0, 0, kUnsigned)    \
  F(pad1, 52, 1, 31, kUnsigned)

// The second column is a byte offset in steps of 4, and the bit numbers count within that unit.
// Interruptable moves from the unit at 52 to bit 13 of the unit at 12, which pushes shadeAlways
// into the next unit, where wave and phase also change places and the later fields shift up by one
// bit. Crush takes bit 0 at 48, so the pan fractions shift too; floorypanFrac would need bits 25
// to 32 and goes to the unit at 52 instead.
#define XSECTOR_FIELDS(F)                  \
  F(reference, 0, 0, 13, kSigned)          \
  F(state, 0, 14, 14, kUnsigned)           \
  F(busy, 0, 15, 31, kUnsigned)            \
  F(data, 4, 0, 15, kSigned)               \
  F(txID, 4, 16, 25, kUnsigned)            \
  F(rxID, 8, 0, 9, kUnsigned)              \
  F(command, 8, 10, 17, kUnsigned)         \
  F(triggerOn, 8, 18, 18, kUnsigned)       \
  F(triggerOff, 8, 19, 19, kUnsigned)      \
  F(busyTime, 8, 20, 31, kUnsigned)        \
  F(waitTime, 12, 0, 11, kUnsigned)        \
  F(restState, 12, 12, 12, kUnsigned)      \
  F(interruptable, 12, 13, 13, kUnsigned)  \
  F(amplitude, 12, 14, 21, kSigned)        \
  F(freq, 12, 22, 29, kUnsigned)           \
  F(phase, 16, 0, 7, kUnsigned)            \
  F(wave, 16, 8, 11, kUnsigned)            \
  F(shadeAlways, 16, 12, 12, kUnsigned)    \
  F(shadeFloor, 16, 13, 13, kUnsigned)     \
  F(shadeCeiling, 16, 14, 14, kUnsigned)   \
  F(shadeWalls, 16, 15, 15, kUnsigned)     \
  F(shade, 16, 16, 23, kSigned)            \
  F(panAlways, 16, 24, 24, kUnsigned)      \
  F(panFloor, 16, 25, 25, kUnsigned)       \
  F(panCeiling, 16, 26, 26, kUnsigned)     \
  F(drag, 16, 27, 27, kUnsigned)           \
  F(underwater, 16, 28, 28, kUnsigned)     \
  F(depth, 16, 29, 30, kUnsigned)          \
  F(panVel, 20, 0, 7, kUnsigned)           \
  F(panAngle, 20, 8, 18, kUnsigned)        \
  F(wind, 20, 19, 19, kUnsigned)           \
  F(decoupled, 20, 20, 20, kUnsigned)      \
  F(triggerOnce, 20, 21, 21, kUnsigned)    \
  F(isTriggered, 20, 22, 22, kUnsigned)    \
  F(key, 20, 23, 25, kUnsigned)            \
  F(triggerPush, 20, 26, 26, kUnsigned)    \
  F(triggerImpact, 20, 27, 27, kUnsigned)  \
  F(triggerExplode, 20, 28, 28, kUnsigned) \
  F(triggerEnter, 20, 29, 29, kUnsigned)   \
  F(triggerExit, 20, 30, 30, kUnsigned)    \
  F(triggerWPush, 20, 31, 31, kUnsigned)   \
  F(triggerReserved1, 24, 0, 0, kUnsigned) \
  F(triggerReserved2, 24, 1, 1, kUnsigned) \
  F(offCeilZ, 28, 0, 31, kSigned)          \
  F(onCeilZ, 32, 0, 31, kSigned)           \
  F(offFloorZ, 36, 0, 31, kSigned)         \
  F(onFloorZ, 40, 0, 31, kSigned)          \
  F(marker0, 44, 0, 15, kSigned)           \
  F(marker1, 44, 16, 31, kSigned)          \
  F(crush, 48, 0, 0, kUnsigned)            \
  F(ceilxpanFrac, 48, 1, 8, kUnsigned)     \
  F(ceilypanFrac, 48, 9, 16, kUnsigned)    \
  F(floorxpanFrac, 48, 17, 24, kUnsigned)  \
  F(floorypanFrac, 52, 0, 7, kUnsigned)    \
  F(pad, 56, 0, 31, kUnsigned)

/// Version-5 sector extension record: fourteen units.
struct XSECTOR5 : UnitRecord<14> {
  // Supplies the named fields that the move table reads from and the `kFields` list that the
  // overlap check takes. Both come from the one macro list, so a field's place is changed there
  // and nowhere else.
  DECLARE_BITFIELDS(XSECTOR5_FIELDS)
};

/// Version-6 sector extension record: an entry of `xsector`, fifteen units.
struct XSECTOR : UnitRecord<15> {
  // Shares most field names with XSECTOR5 but not their places, so a field constant of one record
  // must not be used on the other: shade is bits 15 to 22 there and 16 to 23 here.
  DECLARE_BITFIELDS(XSECTOR_FIELDS)
};

// Must not be 0: the walk in FixSlideSectors stops at the filled entries, and a zeroed entry
// beyond them would otherwise count as a slide sector.
inline constexpr ushort kSectorSlide = 616;
// Has to differ from the value above, or repeated passes over entries left by earlier maps would
// not settle. A sector that already came in as 614 cannot be told from a renumbered one
// afterwards.
inline constexpr ushort kSectorSlideMarked = 614;

/// Sets every byte of `dst` from the version-5 sector `src`.
void ConvertSector(const SECTOR5& src, SECTOR& dst);
/// Clears `dst`, then carries the fields that version 6 keeps from `src`.
void ConvertXSector(const XSECTOR5& src, XSECTOR& dst);
/// Renumbers slide sectors (616 to 614) in the `sector` table: the current map's entries and
/// what earlier maps left past them.
void FixSlideSectors();

}  // namespace mapup6
