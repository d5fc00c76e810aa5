// wall.h - wall records of both map versions and their conversion.
#pragma once

#include "bits.h"
#include "types.h"

namespace mapup6 {

#pragma pack(push, 1)

/// Version-5 wall, as read from the file.
struct WALL5 {
  slong x;
  slong y;
  ushort point2;
  sshort nextsector;
  sshort nextwall;
  sshort picnum;
  sshort overpicnum;
  schar shade;
  uchar pal;
  sshort cstat;
  uchar xrepeat;
  uchar yrepeat;
  uchar xpanning;
  uchar ypanning;
  ushort type;
  sshort hitag;
  sshort extra;
};

/// Version-6 wall: an entry of `wall` and its file bytes.
struct WALL {
  slong x;
  slong y;
  sshort point2;
  sshort nextwall;
  sshort nextsector;
  ushort cstat;
  sshort picnum;
  sshort overpicnum;
  schar shade;
  uchar pal;
  uchar xrepeat;
  uchar yrepeat;
  uchar xpanning;
  uchar ypanning;
  ushort type;
  sshort hitag;
  sshort extra;  // > 0: index into `xwall`
};

#pragma pack(pop)

// F(name, unit, first bit, last bit, sign)
#define XWALL5_FIELDS(F)                     \
  F(reference, 0, 0, 13, kSigned)            \
  F(state, 0, 14, 14, kUnsigned)             \
  F(busy, 0, 15, 31, kUnsigned)              \
  F(data, 4, 0, 15, kSigned)                 \
  F(txID, 4, 16, 25, kUnsigned)              \
  F(rxID, 8, 0, 9, kUnsigned)                \
  F(command, 8, 10, 17, kUnsigned)           \
  F(triggerOn, 8, 18, 18, kUnsigned)         \
  F(triggerOff, 8, 19, 19, kUnsigned)        \
  F(busyTime, 8, 20, 31, kUnsigned)          \
  F(waitTime, 12, 0, 11, kUnsigned)          \
  F(restState, 12, 12, 12, kUnsigned)        \
  F(map, 12, 13, 14, kUnsigned)              \
  F(panAlways, 12, 15, 15, kUnsigned)        \
  F(panXVel, 12, 16, 23, kSigned)            \
  F(panYVel, 12, 24, 31, kSigned)            \
  F(decoupled, 16, 0, 0, kUnsigned)          \
  F(triggerOnce, 16, 1, 1, kUnsigned)        \
  F(isTriggered, 16, 2, 2, kUnsigned)        \
  F(key, 16, 3, 5, kUnsigned)                \
  F(triggerPush, 16, 6, 6, kUnsigned)        \
  F(triggerImpact, 16, 7, 7, kUnsigned)      \
  F(triggerExplode, 16, 8, 8, kUnsigned)     \
  F(triggerReserved1, 16, 9, 9, kUnsigned)   \
  F(triggerReserved2, 16, 10, 10, kUnsigned) \
  F(xpanFrac, 16, 11, 18, kUnsigned)         \
  F(ypanFrac, 16, 19, 26, kUnsigned)         \
  F(interruptable, 16, 27, 27, kUnsigned)    \
  F(pad1, 20, 0, 14, kUnsigned)              \
  F(pad2, 24, 0, 31, kUnsigned)

#define XWALL_FIELDS(F)                    \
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
  F(panAlways, 12, 14, 14, kUnsigned)      \
  F(panXVel, 12, 15, 22, kSigned)          \
  F(panYVel, 12, 23, 30, kSigned)          \
  F(decoupled, 12, 31, 31, kUnsigned)      \
  F(triggerOnce, 16, 0, 0, kUnsigned)      \
  F(isTriggered, 16, 1, 1, kUnsigned)      \
  F(key, 16, 2, 4, kUnsigned)              \
  F(triggerPush, 16, 5, 5, kUnsigned)      \
  F(triggerImpact, 16, 6, 6, kUnsigned)    \
  F(triggerExplode, 16, 7, 7, kUnsigned)   \
  F(triggerReserved1, 16, 8, 8, kUnsigned) \
  F(triggerReserved2, 16, 9, 9, kUnsigned) \
  F(xpanFrac, 16, 10, 17, kUnsigned)       \
  F(ypanFrac, 16, 18, 25, kUnsigned)       \
  F(pad, 20, 0, 31, kUnsigned)

/// Version-5 wall extension record: seven units.
struct XWALL5 : UnitRecord<7> {
  DECLARE_BITFIELDS(XWALL5_FIELDS)
};

/// Version-6 wall extension record: an entry of `xwall`, six units.
struct XWALL : UnitRecord<6> {
  DECLARE_BITFIELDS(XWALL_FIELDS)
};

/// Sets every byte of `dst` from the version-5 wall `src`.
void ConvertWall(const WALL5& src, WALL& dst);
/// Clears `dst`, then carries the fields that version 6 keeps from `src`.
void ConvertXWall(const XWALL5& src, XWALL& dst);

}  // namespace mapup6
