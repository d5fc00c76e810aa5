// crc32.h - the standard CRC-32 (ISO-HDLC, as in HDLC, Ethernet and zip).
#pragma once

#include "types.h"

namespace mapup6 {

/// The CRC-32 of the `length` bytes at `data`, complemented; 0 when `length` is not positive.
ulong CRC32(const void* data, slong length);

}  // namespace mapup6
