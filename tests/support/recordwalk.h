// recordwalk.h - checks a record conversion against rows transcribed from its layout tables.
//
// The expectations come only from the rows given by the test, never from the production
// declarations, so that a wrong declaration shows up as a failed walk.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace recordwalk {

/// A carried bit-field: unit (byte offset) and first..last bit, destination then source.
struct BitRow {
  const char* field;
  int toUnit, toLo, toHi;
  int fromUnit, fromLo, fromHi;
};

/// A carried byte run of a base record: destination offset, source offset, size.
struct ByteRow {
  const char* field;
  int to, from, size;
};

inline bool TestBit(const std::uint8_t* bytes, int bit) {
  return (bytes[bit / 8] >> (bit % 8)) & 1;
}
inline void SetBit(std::uint8_t* bytes, int bit) {
  bytes[bit / 8] |= 1u << (bit % 8);
}

/// The destination bit that source bit `bit` lands on under `rows`, or -1 for none.
inline int Destination(const std::vector<BitRow>& rows, int bit) {
  const int unit = bit / 32 * 4, inUnit = bit % 32;
  for (const BitRow& r : rows)
    if (r.fromUnit == unit && inUnit >= r.fromLo && inUnit <= r.fromHi)
      return r.toUnit * 8 + r.toLo + (inUnit - r.fromLo);
  return -1;
}

/// For every bit of the source record set alone (and a destination full of ones before the
/// call), the converted record holds exactly the one bit that `rows` names, or none.
template <class Src, class Dst>
void ExpectBitWalk(const std::vector<BitRow>& rows, void (*convert)(const Src&, Dst&)) {
  for (const BitRow& r : rows)
    ASSERT_EQ(r.toHi - r.toLo, r.fromHi - r.fromLo) << r.field << ": rows must keep widths";
  for (int bit = 0; bit < static_cast<int>(sizeof(Src) * 8); ++bit) {
    Src src;
    std::memset(&src, 0, sizeof src);
    SetBit(reinterpret_cast<std::uint8_t*>(&src), bit);
    Dst dst;
    std::memset(&dst, 0xFF, sizeof dst);
    convert(src, dst);
    std::uint8_t expected[sizeof(Dst)] = {};
    if (const int to = Destination(rows, bit); to >= 0) SetBit(expected, to);
    ASSERT_EQ(0, std::memcmp(expected, &dst, sizeof dst))
        << "source unit " << bit / 32 * 4 << " bit " << bit % 32;
  }
}

/// Source byte i holds i + 1; each destination byte must hold its row's source byte, 0 when
/// listed in `zero`, or be listed in `ruled` (checked elsewhere). Every byte must be covered.
template <class Src, class Dst>
void ExpectByteWalk(const std::vector<ByteRow>& rows, const std::set<int>& zero,
                    const std::set<int>& ruled, void (*convert)(const Src&, Dst&)) {
  std::uint8_t src[sizeof(Src)];
  for (std::size_t i = 0; i < sizeof src; ++i) src[i] = static_cast<std::uint8_t>(i + 1);
  Src record;
  std::memcpy(&record, src, sizeof record);
  Dst dst;
  std::memset(&dst, 0xEE, sizeof dst);
  convert(record, dst);
  const auto* out = reinterpret_cast<const std::uint8_t*>(&dst);
  std::vector<int> expected(sizeof(Dst), -1);
  for (const ByteRow& r : rows)
    for (int k = 0; k < r.size; ++k) expected[r.to + k] = src[r.from + k];
  for (int offset : zero) expected[offset] = 0;
  for (std::size_t i = 0; i < sizeof(Dst); ++i) {
    if (ruled.count(static_cast<int>(i))) continue;
    ASSERT_NE(expected[i], -1) << "destination byte " << i << " is not covered by the rows";
    EXPECT_EQ(expected[i], out[i]) << "destination byte " << i;
  }
}

}  // namespace recordwalk
