// converter.h - a map converted on a thread of its own while the driver does the disk's work
// of the map before it. Only whole images cross between the two: the map tables are the
// converter's alone.
#pragma once

#include "convert.h"
#include "error.h"
#include "types.h"

namespace mapup6 {

/// How a conversion that ran ahead went: ConvertImage's result, and the error it raised,
/// held until the driver comes to the map.
struct ConvertedMap {
  Conversion result = Conversion::kRefused;
  HeldError error;
};

/// Starts converting the `length` bytes at `image` into `out`. The bytes and `out` are the
/// converter's until cvtFinish; one conversion at a time, and no other ConvertImage
/// meanwhile. A small map, or any where no thread can be had, is converted at once, here.
void cvtStart(BYTE* image, slong length, MapImage& out);

/// Waits for the conversion that cvtStart began and returns how it went.
ConvertedMap cvtFinish();

/// Hands over maps of at least `length` bytes to the thread (256 KiB unless changed). Not
/// called by the tool: kept for tests, which run small maps through the thread too.
void cvtHandOverFrom(slong length);

/// Ends the converter's thread, its last conversion collected; the next cvtStart starts
/// another.
void cvtStop();

}  // namespace mapup6
