// converter.h - a map read and converted on a thread of its own while the driver does the
// disk's work of the map before it. Only finished images cross between the two: the map's
// bytes are read where they are converted, and the map tables are the converter's alone.
#pragma once

#include "convert.h"
#include "error.h"
#include "types.h"

namespace mapup6 {

/// What is left to read of a map whose first bytes are in hand.
struct UnreadRest {
  int handle = -1;  // the map, open, read up to the end of what is in hand; -1: nothing is left
  long known = -1;  // the bytes its stamp says follow, or -1
  slong limit = kLargestMap5;  // the image's bytes are never more than this
};

/// Reads what is left of the map in `in`, never past its limit; false when it cannot be read.
bool ReadRest(MapImage& in, const UnreadRest& rest);

/// How a conversion that ran ahead went: ConvertImage's result, and the error it raised,
/// held until the driver comes to the map.
struct ConvertedMap {
  Conversion result = Conversion::kRefused;
  HeldError error;
  bool unread = false;  // the rest of the map could not be read: nothing was converted
};

/// Starts reading the rest of the map in `in` (never past the longest map there can be) and
/// converting it into `out`. `in`, `out` and the handle are the converter's until cvtFinish,
/// which leaves the handle open; one conversion at a time, and no other ConvertImage
/// meanwhile. A small map, or any where no thread can be had, is read and converted at once,
/// here.
void cvtStart(MapImage& in, UnreadRest rest, MapImage& out);

/// Waits for the conversion that cvtStart began and returns how it went.
ConvertedMap cvtFinish();

/// Hands over maps of at least `length` bytes to the thread (256 KiB unless changed). Not
/// called by the tool: kept for tests, whose small maps would otherwise never reach the thread.
void cvtHandOverFrom(slong length);

/// With `lockstep`, cvtStart returns only once the thread has read the map, so that every
/// system call comes in one order from run to run. Not called by the tool: kept for tests,
/// whose faults land on a call by its count and must land on the same one every run.
void cvtReadInLockstep(bool lockstep);

/// Ends the converter's thread, its last conversion collected; the next cvtStart starts
/// another.
void cvtStop();

}  // namespace mapup6
