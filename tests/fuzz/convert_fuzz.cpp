// convert_fuzz.cpp - libFuzzer target: any byte string, taken as a map file, converted in memory.
//
// Every input goes through the header test, the table limits, the record streams and the
// building of the version-6 image. A raised error reaches a handler that returns, so the
// conversion refuses the input and the error module is re-armed for the next one; the tool
// itself never runs with such a handler. On every input that converts, the output must have
// the size the input's counts and extension flags give, end in the CRC-32 of the rest, be
// made again byte for byte from the same input, and be intact to the check of maps, which one
// bit changed anywhere in it makes it no longer.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "convert.h"
#include "error.h"
#include "mapfile.h"
#include "sector.h"
#include "sprite.h"
#include "verify.h"
#include "wall.h"

namespace {

using namespace mapup6;

ErrorResult Refuse(const Error&) {
  return ER_IGNORE;
}

[[noreturn]] void Fail(const char* property) {
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

// How many version-5 records, and extensions among them, one stream of the input holds.
struct Census {
  std::size_t bases = 0;
  std::size_t extensions = 0;
};

template <class Base5, class Ext5>
Census CountStream(std::span<const std::uint8_t> image, std::size_t& at, int count) {
  Census census;
  for (int i = 0; i < count; ++i) {
    sshort extra = 0;
    std::memcpy(&extra, image.data() + at + offsetof(Base5, extra), sizeof extra);
    at += sizeof(Base5) + (extra > 0 ? sizeof(Ext5) : 0);
    ++census.bases;
    census.extensions += extra > 0;
  }
  return census;
}

// The size of the version-6 image of an input that converted: it held every record its
// counts name, so the walk stays inside it.
std::size_t ExpectedSize(std::span<const std::uint8_t> image) {
  INFO5 info;
  std::memcpy(&info, image.data() + sizeof(HEADER5), sizeof info);
  std::size_t at = sizeof(HEADER5) + sizeof(INFO5) + (sizeof(sshort) << info.pskybits);
  const Census s = CountStream<SECTOR5, XSECTOR5>(image, at, info.numsectors);
  const Census w = CountStream<WALL5, XWALL5>(image, at, info.numwalls);
  const Census p = CountStream<SPRITE5, XSPRITE5>(image, at, info.numsprites);
  if (at > image.size()) Fail("a converted input was shorter than its records");
  return sizeof(HEADER6) + sizeof(INFO6) + (sizeof(sshort) << info.pskybits) +
         s.bases * sizeof(SECTOR) + s.extensions * sizeof(XSECTOR) + w.bases * sizeof(WALL) +
         w.extensions * sizeof(XWALL) + p.bases * sizeof(SPRITE) + p.extensions * sizeof(XSPRITE) +
         kCrcSize;
}

// Converts a fresh copy of the input, in a block of exactly its size so that any read past
// the end is caught.
Conversion Convert(const std::uint8_t* data, std::size_t size, MapImage& out) {
  std::unique_ptr<BYTE[]> copy(new BYTE[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  errRearm();
  const Conversion result = ConvertImage(copy.get(), static_cast<slong>(size), out);
  if ((result == Conversion::kRefused) != errWasRaised()) Fail("refusal without an error");
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  errSetHandler(Refuse);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MapImage first;
  const Conversion result = Convert(data, size, first);
  if (result != Conversion::kConverted) return 0;

  const auto length = static_cast<std::size_t>(first.length);
  if (length != ExpectedSize({data, size})) Fail("output size");
  std::uint32_t trailer = 0;
  std::memcpy(&trailer, first.bytes.get() + length - kCrcSize, kCrcSize);
  if (trailer != crc32(0, first.bytes.get(), static_cast<uInt>(length - kCrcSize)))
    Fail("trailer is not the CRC-32 of the image");
  if (trailer != gMapCRC) Fail("gMapCRC differs from the trailer");

  const std::span<BYTE> v6(first.bytes.get(), length);
  if (CheckMap(v6).state != MapState::kIntact) Fail("a converted map is not intact");
  const std::size_t at = (size > 0 ? data[size / 2] * 7919u : 0u) % length;
  const auto bit = static_cast<BYTE>(1u << (size > 0 ? data[0] % 8 : 0));
  v6[at] ^= bit;
  if (CheckMap(v6).state == MapState::kIntact) Fail("a changed bit left a map intact");
  v6[at] ^= bit;

  MapImage second;
  if (Convert(data, size, second) != Conversion::kConverted || second.length != first.length ||
      std::memcmp(first.bytes.get(), second.bytes.get(), length) != 0)
    Fail("a second conversion of the same input differs");
  return 0;
}
