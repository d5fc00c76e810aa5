// verify_fuzz.cpp - libFuzzer target: any byte string, taken as a map file, checked in memory.
//
// Each input is checked as it is, and again with its last four bytes made the CRC-32 of the
// rest, so that mutated maps get past their trailer to the walk of their records. The check
// must read only the input, answer the same twice, give a reason exactly when it finds damage,
// and call a file intact only when it is a version-6 map whose trailer is the CRC-32 of the
// rest and whose records, walked here on their own, end where that trailer begins.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "convert.h"
#include "mapfile.h"
#include "sector.h"
#include "sprite.h"
#include "verify.h"
#include "wall.h"

namespace {

using namespace mapup6;

[[noreturn]] void Fail(const char* property) {
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

template <class Base, class Ext>
void SkipStream(std::span<const BYTE> file, std::size_t& at, int count) {
  for (int i = 0; i < count && at + sizeof(Base) <= file.size(); ++i) {
    sshort extra = 0;
    std::memcpy(&extra, file.data() + at + offsetof(Base, extra), sizeof extra);
    at += sizeof(Base) + (extra > 0 ? sizeof(Ext) : 0);
  }
}

// Where the records of a file called intact end, walked without the checker's own walk.
std::size_t RecordsEnd(std::span<const BYTE> file) {
  INFO6 info;
  std::memcpy(&info, file.data() + sizeof(HEADER6), sizeof info);
  std::size_t at = sizeof(HEADER6) + sizeof(INFO6) + (sizeof(sshort) << info.pskybits);
  SkipStream<SECTOR, XSECTOR>(file, at, info.numsectors);
  SkipStream<WALL, XWALL>(file, at, info.numwalls);
  SkipStream<SPRITE, XSPRITE>(file, at, info.numsprites);
  return at;
}

void CheckOne(std::span<const BYTE> file) {
  const MapCheck check = CheckMap(file);
  const MapCheck again = CheckMap(file);
  if (check.state != again.state || check.reason != again.reason) Fail("a second check differs");
  if ((check.state == MapState::kDamaged) != (check.reason != nullptr))
    Fail("a reason exactly when damaged");
  if (check.state != MapState::kIntact) return;
  HEADER6 header;
  std::memcpy(&header, file.data(), sizeof header);
  if (!IsVersion6(header)) Fail("intact but no version-6 header");
  const std::size_t body = file.size() - kCrcSize;
  std::uint32_t trailer = 0;
  std::memcpy(&trailer, file.data() + body, kCrcSize);
  if (trailer != crc32(0, file.data(), static_cast<uInt>(body))) Fail("intact but CRC-32 wrong");
  if (RecordsEnd(file) != body) Fail("intact but the records do not end at the trailer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A block of exactly the input's size, so that any read past its end is caught.
  std::unique_ptr<BYTE[]> copy(new BYTE[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  const std::span<BYTE> file(copy.get(), size);
  CheckOne(file);
  if (size < kCrcSize) return 0;
  const auto crc =
      static_cast<std::uint32_t>(crc32(0, file.data(), static_cast<uInt>(size - kCrcSize)));
  std::memcpy(file.data() + size - kCrcSize, &crc, kCrcSize);
  CheckOne(file);
  return 0;
}
