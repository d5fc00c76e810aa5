// sprite.h - sprite records of both map versions and their conversion.
#pragma once

#include "bits.h"
#include "types.h"

namespace mapup6 {

#pragma pack(push, 1)

/// Version-5 sprite, as read from the file.
struct SPRITE5 {
  // The three coordinates are the only four-byte members and come first in both versions, so they
  // keep offsets 0, 4 and 8.
  slong x;
  slong y;
  slong z;
  ushort cstat;
  schar shade;
  uchar pal;
  uchar clipdist;
  uchar xrepeat;
  uchar yrepeat;
  schar xoffset;
  schar yoffset;
  // Follows five single bytes after `shade` and `pal`, and so lands on the odd offset 21. Read it
  // and the members below by value; a plain pointer or reference to them would be misaligned.
  sshort picnum;
  sshort ang;
  sshort xvel;
  sshort yvel;
  sshort zvel;
  sshort owner;
  sshort sectnum;
  sshort statnum;
  // Unsigned here, signed in version 6, with the same 16 bits.
  ushort type;
  // Its two bytes are dropped, while the new record gains `filler` and `flags`, three bytes in
  // all; hence 43 bytes become 44.
  ushort mass;  // has no place in version 6
  sshort extra;
};

/// Version-6 sprite: an entry of `sprite` and its file bytes.
struct SPRITE {
  slong x;
  slong y;
  slong z;
  ushort cstat;
  // Moved up beside `cstat`, which leaves the single-byte members together and every two-byte
  // member on an even offset.
  sshort picnum;
  schar shade;
  uchar pal;
  uchar clipdist;
  // Makes the run of single bytes eight long, from 16 to 23, so that `sectnum` starts at 24. It is
  // part of the stored record and cannot be left out.
  uchar filler;
  uchar xrepeat;
  uchar yrepeat;
  schar xoffset;
  schar yoffset;
  sshort sectnum;
  // Compared with kStatMarker to choose the sprites whose angle is adjusted.
  sshort statnum;
  // Signed, which lets a marker hold a negative angle after the fixup; other sprites keep the
  // value they had in version 5.
  sshort ang;
  sshort owner;
  sshort xvel;
  sshort yvel;
  sshort zvel;
  sshort type;
  ushort flags;
  sshort extra;  // > 0: index into `xsprite`
};

#pragma pack(pop)

// F(name, unit, first bit, last bit, sign)
#define XSPRITE5_FIELDS(F)                   \
  F(reference, 0, 0, 13, kSigned)            \
  F(state, 0, 14, 14, kUnsigned)             \
  F(busy, 0, 15, 31, kUnsigned)              \
  F(txID, 4, 0, 9, kUnsigned)                \
  F(rxID, 4, 10, 19, kUnsigned)              \
  F(command, 4, 20, 27, kUnsigned)           \
  F(triggerOn, 4, 28, 28, kUnsigned)         \
  F(triggerOff, 4, 29, 29, kUnsigned)        \
  F(busyTime, 8, 0, 11, kUnsigned)           \
  F(waitTime, 8, 12, 23, kUnsigned)          \
  F(restState, 8, 24, 24, kUnsigned)         \
  F(difficulty, 8, 25, 26, kUnsigned)        \
  F(map, 8, 27, 28, kUnsigned)               \
  F(soundKit, 12, 0, 7, kUnsigned)           \
  F(decoupled, 12, 8, 8, kUnsigned)          \
  F(triggerOnce, 12, 9, 9, kUnsigned)        \
  F(isTriggered, 12, 10, 10, kUnsigned)      \
  F(key, 12, 11, 13, kUnsigned)              \
  F(triggerPush, 12, 14, 14, kUnsigned)      \
  F(triggerImpact, 12, 15, 15, kUnsigned)    \
  F(triggerExplode, 12, 16, 16, kUnsigned)   \
  F(triggerPickup, 12, 17, 17, kUnsigned)    \
  F(triggerTouch, 12, 18, 18, kUnsigned)     \
  F(triggerSight, 12, 19, 19, kUnsigned)     \
  F(triggerProximity, 12, 20, 20, kUnsigned) \
  F(triggerReserved1, 12, 21, 21, kUnsigned) \
  F(triggerReserved2, 12, 22, 22, kUnsigned) \
  F(data1, 16, 0, 15, kSigned)               \
  F(data2, 16, 16, 31, kSigned)              \
  F(data3, 20, 0, 15, kSigned)               \
  F(respawn, 20, 16, 17, kUnsigned)          \
  F(respawnTime, 20, 18, 29, kUnsigned)      \
  F(launchMode, 20, 30, 31, kUnsigned)       \
  F(moveState, 24, 0, 7, kUnsigned)          \
  F(aiState, 24, 8, 15, kUnsigned)           \
  F(health, 24, 16, 27, kSigned)             \
  F(dudeDeaf, 24, 28, 28, kUnsigned)         \
  F(dudeAmbush, 24, 29, 29, kUnsigned)       \
  F(dudeFlag3, 24, 30, 30, kUnsigned)        \
  F(dudeFlag4, 24, 31, 31, kUnsigned)        \
  F(target, 28, 0, 15, kSigned)              \
  F(targetX, 32, 0, 31, kSigned)             \
  F(targetY, 36, 0, 31, kSigned)             \
  F(targetZ, 40, 0, 31, kSigned)             \
  F(avel, 44, 0, 15, kSigned)                \
  F(weaponTimer, 44, 16, 31, kUnsigned)      \
  F(stateTimer, 48, 0, 15, kUnsigned)        \
  F(support, 48, 16, 31, kSigned)            \
  F(interruptable, 52, 0, 0, kUnsigned)      \
  F(pad, 52, 1, 31, kUnsigned)

// The second column is a byte offset in steps of 4, and the bit numbers count within that unit.
// Interruptable moves to bit 25 at offset 8, where difficulty shifts up one bit and map is gone.
// Support takes the upper half at 20 and pushes respawn, respawnTime and launchMode to 24; the
// fields behind them move along until target fills the upper half at 28. From targetX to
// stateTimer the places are unchanged, and burnTime takes the half that support left at 48.
#define XSPRITE_FIELDS(F)                    \
  F(reference, 0, 0, 13, kSigned)            \
  F(state, 0, 14, 14, kUnsigned)             \
  F(busy, 0, 15, 31, kUnsigned)              \
  F(txID, 4, 0, 9, kUnsigned)                \
  F(rxID, 4, 10, 19, kUnsigned)              \
  F(command, 4, 20, 27, kUnsigned)           \
  F(triggerOn, 4, 28, 28, kUnsigned)         \
  F(triggerOff, 4, 29, 29, kUnsigned)        \
  F(busyTime, 8, 0, 11, kUnsigned)           \
  F(waitTime, 8, 12, 23, kUnsigned)          \
  F(restState, 8, 24, 24, kUnsigned)         \
  F(interruptable, 8, 25, 25, kUnsigned)     \
  F(difficulty, 8, 26, 27, kUnsigned)        \
  F(soundKit, 12, 0, 7, kUnsigned)           \
  F(decoupled, 12, 8, 8, kUnsigned)          \
  F(triggerOnce, 12, 9, 9, kUnsigned)        \
  F(isTriggered, 12, 10, 10, kUnsigned)      \
  F(key, 12, 11, 13, kUnsigned)              \
  F(triggerPush, 12, 14, 14, kUnsigned)      \
  F(triggerImpact, 12, 15, 15, kUnsigned)    \
  F(triggerExplode, 12, 16, 16, kUnsigned)   \
  F(triggerPickup, 12, 17, 17, kUnsigned)    \
  F(triggerTouch, 12, 18, 18, kUnsigned)     \
  F(triggerSight, 12, 19, 19, kUnsigned)     \
  F(triggerProximity, 12, 20, 20, kUnsigned) \
  F(triggerReserved1, 12, 21, 21, kUnsigned) \
  F(triggerReserved2, 12, 22, 22, kUnsigned) \
  F(data1, 16, 0, 15, kSigned)               \
  F(data2, 16, 16, 31, kSigned)              \
  F(data3, 20, 0, 15, kSigned)               \
  F(support, 20, 16, 31, kSigned)            \
  F(respawn, 24, 0, 1, kUnsigned)            \
  F(respawnTime, 24, 2, 13, kUnsigned)       \
  F(launchMode, 24, 14, 15, kUnsigned)       \
  F(moveState, 24, 16, 23, kUnsigned)        \
  F(aiState, 24, 24, 31, kUnsigned)          \
  F(health, 28, 0, 11, kUnsigned)            \
  F(dudeDeaf, 28, 12, 12, kUnsigned)         \
  F(dudeAmbush, 28, 13, 13, kUnsigned)       \
  F(dudeGuard, 28, 14, 14, kUnsigned)        \
  F(dudeFlag4, 28, 15, 15, kUnsigned)        \
  F(target, 28, 16, 31, kSigned)             \
  F(targetX, 32, 0, 31, kSigned)             \
  F(targetY, 36, 0, 31, kSigned)             \
  F(targetZ, 40, 0, 31, kSigned)             \
  F(avel, 44, 0, 15, kSigned)                \
  F(weaponTimer, 44, 16, 31, kUnsigned)      \
  F(stateTimer, 48, 0, 15, kUnsigned)        \
  F(burnTime, 48, 16, 31, kUnsigned)         \
  F(burnSource, 52, 0, 15, kSigned)

/// Version-5 sprite extension record: fourteen units.
struct XSPRITE5 : UnitRecord<14> {
  // Provides the source fields of the move table. Its health is signed and the version-6 one is
  // not, which matters to anyone adding a move for it: the width check compares twelve bits with
  // twelve, yet -1 would read back as 4095.
  DECLARE_BITFIELDS(XSPRITE5_FIELDS)
};

/// Version-6 sprite extension record: an entry of `xsprite`, fourteen units.
struct XSPRITE : UnitRecord<14> {
  // Provides the destination fields of the move table. A field added to the list needs bits that
  // no other field uses, or the overlap assertion in sprite.cpp fails; bits 28 to 31 at offset 8
  // are unclaimed, for example.
  DECLARE_BITFIELDS(XSPRITE_FIELDS)
};

// Must stay different from 0, because zeroed entries past the filled part of the table are not
// visited and must not count as markers.
inline constexpr sshort kStatMarker = 10;

/// Sets every byte of `dst` from the version-5 sprite `src`.
void ConvertSprite(const SPRITE5& src, SPRITE& dst);
/// Clears `dst`, then carries the fields that version 6 keeps from `src`.
void ConvertXSprite(const XSPRITE5& src, XSPRITE& dst);
/// Turns marker angles of 1024 and more back by a full circle in the `sprite` table: the
/// current map's entries and what earlier maps left past them.
void FixMarkerAngles();

}  // namespace mapup6
