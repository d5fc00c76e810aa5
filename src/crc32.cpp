// crc32.cpp - the standard CRC-32, one table lookup per byte.
//
// The check works on the reflected form of the polynomial 0x04C11DB7: bits are taken least
// significant first, so the register shifts right and the generator is bit-reversed.
#include "crc32.h"

#include <array>

namespace mapup6 {

namespace {

constexpr ulong kReflectedPolynomial = 0xEDB88320;

// Entry n is the remainder of the byte n: eight shifts, each folding in the polynomial when
// the bit shifted out was set. Built by the compiler, so it is constant data.
constexpr std::array<ulong, 256> MakeTable() {
  std::array<ulong, 256> table{};
  for (ulong n = 0; n < 256; ++n) {
    ulong r = n;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ kReflectedPolynomial : r >> 1;
    table[n] = r;
  }
  return table;
}

constexpr std::array<ulong, 256> kCrcTable = MakeTable();
static_assert(kCrcTable[1] == 0x77073096 && kCrcTable[255] == 0x2D02EF8D);

}  // namespace

ulong CRC32(const void* data, slong length) {
  const auto* p = static_cast<const BYTE*>(data);
  ulong crc = 0xFFFFFFFF;
  for (slong i = 0; i < length; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ p[i]) & 0xFF];
  return ~crc;
}

}  // namespace mapup6
