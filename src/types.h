// types.h - the fixed-width integer names of the map records.
#pragma once

#include <bit>
#include <cstdint>

namespace mapup6 {

using schar = std::int8_t;
using uchar = std::uint8_t;
using sshort = std::int16_t;
using ushort = std::uint16_t;
using slong = std::int32_t;
using ulong = std::uint32_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using BOOL = std::uint8_t;  // 1 for true

// Records are packed structures whose memory bytes are their file bytes, and every map
// number is little-endian, so the host must be too.
static_assert(std::endian::native == std::endian::little, "map records need a little-endian host");

}  // namespace mapup6
