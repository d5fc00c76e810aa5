// crc32.cpp - the standard CRC-32: carry-less multiply folding where the CPU has it (256 bits
// at a time where it can), sixteen table lookups per sixteen bytes elsewhere.
//
// The check works on the reflected form of the polynomial 0x04C11DB7: bits are taken least
// significant first, so the register shifts right and the generator is bit-reversed. Every
// method below keeps the register in that form; only CRC32 complements it on entry and exit.
#include "crc32.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MAPUP6_CRC_FOLDING 1
#endif

namespace mapup6 {

namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7;  // x^32 is implied
constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320;

// --- Tables ----------------------------------------------------------------------------------

using Table = std::array<std::uint32_t, 256>;

// Table k, entry n: the register after the byte n and then k zero bytes. Table 0 is the
// classic one; the others let sixteen bytes be folded in by independent lookups. Built by the
// compiler, so they are constant data (16 KiB).
constexpr std::array<Table, 16> MakeTables() {
  std::array<Table, 16> t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t r = n;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ kReflectedPolynomial : r >> 1;
    t[0][n] = r;
  }
  for (std::size_t k = 1; k < t.size(); ++k)
    for (std::size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  return t;
}

constexpr std::array<Table, 16> kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096 && kTables[0][255] == 0x2D02EF8D);

std::uint32_t Load32(const BYTE* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);  // a little-endian host: the first byte is the low one
  return v;
}

std::uint32_t UpdateBytewise(std::uint32_t crc, const BYTE* p, std::size_t n) {
  for (; n > 0; --n) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
  return crc;
}

// Byte i of a sixteen-byte step is followed by 15 - i more bytes, so it is looked up in
// table 15 - i; the register is folded into the first four bytes.
std::uint32_t UpdateSliced(std::uint32_t crc, const BYTE* p, std::size_t n) {
  for (; n >= 16; n -= 16, p += 16) {
    const std::uint32_t w[4] = {Load32(p) ^ crc, Load32(p + 4), Load32(p + 8), Load32(p + 12)};
    crc = 0;
    for (int word = 0; word < 4; ++word)
      for (int byte = 0; byte < 4; ++byte)
        crc ^= kTables[15 - 4 * word - byte][(w[word] >> (8 * byte)) & 0xFF];
  }
  return UpdateBytewise(crc, p, n);
}

// --- Folding with carry-less multiplication --------------------------------------------------
//
// The message is held as 128-bit lanes. Multiplying a lane by x^d mod P moves it d bits
// further down the message without changing the remainder, so lanes can be folded into later
// ones with two 64 x 64 carry-less products each, and the last lane reduced to 32 bits with
// a Barrett reduction. The constants are derived here from the polynomial.

// x^n mod P, unreflected.
constexpr std::uint32_t XPowMod(int n) {
  std::uint32_t r = 1;
  for (int i = 0; i < n; ++i) r = (r & 0x80000000) ? (r << 1) ^ kPolynomial : r << 1;
  return r;
}

constexpr std::uint64_t Reflect(std::uint64_t v, int bits) {
  std::uint64_t r = 0;
  for (int i = 0; i < bits; ++i) r |= ((v >> i) & 1) << (bits - 1 - i);
  return r;
}

// The multiplier that moves a 64-bit half by x^n in the reflected domain; the shift by one
// makes up for the product of two reflected values landing one bit low.
constexpr std::uint64_t FoldBy(int n) {
  return Reflect(XPowMod(n), 32) << 1;
}

// floor(x^64 / P), the quotient that Barrett reduction multiplies by.
constexpr std::uint64_t BarrettQuotient() {
  constexpr std::uint64_t kFullPolynomial = (std::uint64_t{1} << 32) | kPolynomial;
  std::uint64_t quotient = 0, remainder = 0;
  for (int degree = 64; degree >= 0; --degree) {
    remainder = (remainder << 1) | (degree == 64);
    const bool divides = remainder >> 32;
    if (divides) remainder ^= kFullPolynomial;
    quotient = (quotient << 1) | divides;
  }
  return quotient;
}

[[maybe_unused]] constexpr std::uint64_t kFold1024Low = FoldBy(1024 + 32);
[[maybe_unused]] constexpr std::uint64_t kFold1024High = FoldBy(1024 - 32);
[[maybe_unused]] constexpr std::uint64_t kFold512Low = FoldBy(512 + 32);
[[maybe_unused]] constexpr std::uint64_t kFold512High = FoldBy(512 - 32);
[[maybe_unused]] constexpr std::uint64_t kFold128Low = FoldBy(128 + 32);
[[maybe_unused]] constexpr std::uint64_t kFold128High = FoldBy(128 - 32);
[[maybe_unused]] constexpr std::uint64_t kFold64 = FoldBy(64);
[[maybe_unused]] constexpr std::uint64_t kBarrettMu = Reflect(BarrettQuotient(), 33);
[[maybe_unused]] constexpr std::uint64_t kBarrettP =
    Reflect((std::uint64_t{1} << 32) | kPolynomial, 33);
static_assert(kFold512Low == 0x154442BD4 && kFold128High == 0x0CCAA009E &&
              kBarrettMu == 0x1F7011641 && kBarrettP == 0x1DB710641);

#ifdef MAPUP6_CRC_FOLDING

#define MAPUP6_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

// The lane moved `k` (low, high multipliers) further on, added to `next`.
MAPUP6_FOLDING_TARGET inline __m128i Fold(__m128i lane, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

MAPUP6_FOLDING_TARGET inline __m128i Load128(const BYTE* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// A pair of 64-bit multipliers, `low` for the low half of a lane and `high` for the high one.
MAPUP6_FOLDING_TARGET inline __m128i Multipliers(std::uint64_t low, std::uint64_t high) {
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// The register of a lane of 128 message bits: to 96 bits, to 64, then Barrett to 32.
MAPUP6_FOLDING_TARGET std::uint32_t Reduce(__m128i lane) {
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  const __m128i k128 = Multipliers(kFold128Low, kFold128High);
  __m128i x = _mm_xor_si128(_mm_srli_si128(lane, 8), _mm_clmulepi64_si128(lane, k128, 0x10));
  const __m128i k64 = Multipliers(kFold64, 0);
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k64, 0));
  const __m128i barrett = Multipliers(kBarrettP, kBarrettMu);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

// The end of every folding: lanes of 128 bits, in message order, fold into one; whole
// 16-byte blocks after them fold into it singly; the last bytes go through the table.
MAPUP6_FOLDING_TARGET std::uint32_t FinishFolding(const __m128i* lanes, int count, const BYTE* p,
                                                  std::size_t n) {
  const __m128i k128 = Multipliers(kFold128Low, kFold128High);
  __m128i x = lanes[0];
  for (int i = 1; i < count; ++i) x = Fold(x, k128, lanes[i]);
  for (; n >= 16; n -= 16, p += 16) x = Fold(x, k128, Load128(p));
  return UpdateBytewise(Reduce(x), p, n);
}

// Four lanes run 512 bits apart through the whole 64-byte blocks, then FinishFolding.
MAPUP6_FOLDING_TARGET std::uint32_t UpdateFolded(std::uint32_t crc, const BYTE* p, std::size_t n) {
  if (n < 64) return UpdateSliced(crc, p, n);
  __m128i lane[4] = {_mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(crc))),
                     Load128(p + 16), Load128(p + 32), Load128(p + 48)};
  p += 64;
  n -= 64;
  const __m128i k512 = Multipliers(kFold512Low, kFold512High);
  for (; n >= 64; n -= 64, p += 64)
    for (std::size_t i = 0; i < 4; ++i) lane[i] = Fold(lane[i], k512, Load128(p + 16 * i));
  return FinishFolding(lane, 4, p, n);
}

#define MAPUP6_WIDE_FOLDING_TARGET __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

// Fold on both 128-bit halves of a 256-bit lane at once.
MAPUP6_WIDE_FOLDING_TARGET inline __m256i FoldWide(__m256i lane, __m256i k, __m256i next) {
  const __m256i low = _mm256_clmulepi64_epi128(lane, k, 0x00);
  const __m256i high = _mm256_clmulepi64_epi128(lane, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

MAPUP6_WIDE_FOLDING_TARGET inline __m256i Load256(const BYTE* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// As UpdateFolded with 256-bit lanes: four of them run 1024 bits apart through the whole
// 128-byte blocks; their eight halves, in message order, go to FinishFolding.
MAPUP6_WIDE_FOLDING_TARGET std::uint32_t UpdateFoldedWide(std::uint32_t crc, const BYTE* p,
                                                          std::size_t n) {
  if (n < 256) return UpdateFolded(crc, p, n);
  const __m256i first = _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc)));
  __m256i lane[4] = {_mm256_xor_si256(Load256(p), first), Load256(p + 32), Load256(p + 64),
                     Load256(p + 96)};
  p += 128;
  n -= 128;
  const auto k1024Low = static_cast<long long>(kFold1024Low);
  const auto k1024High = static_cast<long long>(kFold1024High);
  const __m256i k1024 = _mm256_set_epi64x(k1024High, k1024Low, k1024High, k1024Low);
  for (; n >= 128; n -= 128, p += 128)
    for (std::size_t i = 0; i < 4; ++i) lane[i] = FoldWide(lane[i], k1024, Load256(p + 32 * i));
  __m128i halves[8];
  for (std::size_t i = 0; i < 4; ++i) {
    halves[2 * i] = _mm256_castsi256_si128(lane[i]);
    halves[2 * i + 1] = _mm256_extracti128_si256(lane[i], 1);
  }
  return FinishFolding(halves, 8, p, n);
}

bool CpuCanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}

bool CpuCanFoldWide() {
  static const bool can =
      CpuCanFold() && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
  return can;
}

#else

std::uint32_t UpdateFolded(std::uint32_t crc, const BYTE* p, std::size_t n) {
  return UpdateSliced(crc, p, n);
}

std::uint32_t UpdateFoldedWide(std::uint32_t crc, const BYTE* p, std::size_t n) {
  return UpdateSliced(crc, p, n);
}

bool CpuCanFold() {
  return false;
}

bool CpuCanFoldWide() {
  return false;
}

#endif

std::uint32_t Update(Crc32Method method, std::uint32_t crc, const BYTE* p, std::size_t n) {
  switch (method) {
    case Crc32Method::kBytewise:
      return UpdateBytewise(crc, p, n);
    case Crc32Method::kSliced:
      return UpdateSliced(crc, p, n);
    case Crc32Method::kFolded:
      return UpdateFolded(crc, p, n);
    case Crc32Method::kFoldedWide:
      return UpdateFoldedWide(crc, p, n);
  }
  return UpdateBytewise(crc, p, n);
}

}  // namespace

bool Crc32Supported(Crc32Method method) {
  switch (method) {
    case Crc32Method::kFolded:
      return CpuCanFold();
    case Crc32Method::kFoldedWide:
      return CpuCanFoldWide();
    default:
      return true;
  }
}

Crc32Method Crc32Fastest() {
  for (Crc32Method m : {Crc32Method::kFoldedWide, Crc32Method::kFolded})
    if (Crc32Supported(m)) return m;
  return Crc32Method::kSliced;
}

ulong CRC32With(Crc32Method method, const void* data, slong length) {
  if (length <= 0) return 0;
  const auto n = static_cast<std::size_t>(length);
  return ~Update(method, 0xFFFFFFFF, static_cast<const BYTE*>(data), n);
}

ulong CRC32Continue(ulong crc, const void* data, slong length) {
  static const Crc32Method best = Crc32Fastest();
  if (length <= 0) return crc;
  return ~Update(best, ~crc, static_cast<const BYTE*>(data), static_cast<std::size_t>(length));
}

ulong CRC32(const void* data, slong length) {
  return length > 0 ? CRC32Continue(0, data, length) : 0;
}

}  // namespace mapup6
