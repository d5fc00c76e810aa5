// convert.cpp - the conversion of one map: the bytes of a version-5 map in, the version-6 image
// out. No disk and no output: errors go through _ThrowError.
#include "convert.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>

#include "crc32.h"
#include "error.h"
#include "iob.h"
#include "sector.h"
#include "sprite.h"
#include "wall.h"

namespace mapup6 {

namespace {

constexpr const char* kModuleText = kUpgradeModuleText;

// Every raise site of the conversion, by the line number its message shows.
constexpr RaiseSite kTooManySectors = {700, "map has more than 1024 sectors"};
constexpr RaiseSite kTooManyWalls = {701, "map has more than 8192 walls"};
constexpr RaiseSite kTooManySprites = {702, "map has more than 4096 sprites"};
constexpr RaiseSite kSkyTooLarge = {703, "map has more than 256 sky tiles (pskybits above 8)"};
constexpr RaiseSite kXSectorIndex = {704, "sector extension index above 511"};
constexpr RaiseSite kXWallIndex = {705, "wall extension index above 511"};
constexpr RaiseSite kXSpriteIndex = {706, "sprite extension index above 2047"};
constexpr RaiseSite kNoMemoryForOutput = {760, "not enough memory for new MAP image", kEndsRun};

// --- Reading version 5 -----------------------------------------------------------------------

int MinorVersion(const HEADER5& header) {
  return header.version & 0xFF;
}

// The extension records of each stream, which size the version-6 image.
struct Extensions {
  slong sectors = 0, walls = 0, sprites = 0;
};

// A table's limit raised with how many the map has against the most the table holds, after
// the site's own words. The text outlives the raise, as a held error keeps it to its turn.
bool TooMany(const RaiseSite& site, unsigned count, const char* what, int most) {
  static char description[128];
  static RaiseSite told;
  std::snprintf(description, sizeof description, "%s (%u %s, at most %d)", site.description, count,
                what, most);
  told = {site.line, description, site.endsRun};
  return RaiseSiteError(told);
}

// Refuses, before anything is converted, a map that does not fit the tables. `rest` is the
// image from the sky table on.
bool MapFitsTables(const INFO5& info, std::span<const BYTE> rest, Extensions& x) {
  if (info.numsectors > kMaxSectors)
    return TooMany(kTooManySectors, info.numsectors, "sectors", kMaxSectors);
  if (info.numwalls > kMaxWalls) return TooMany(kTooManyWalls, info.numwalls, "walls", kMaxWalls);
  if (info.numsprites > kMaxSprites)
    return TooMany(kTooManySprites, info.numsprites, "sprites", kMaxSprites);
  if (info.pskybits > kMaxPSkyBits) return RaiseSiteError(kSkyTooLarge);
  std::size_t at = std::min<std::size_t>(sizeof(sshort) << info.pskybits, rest.size());
  if (!WalkStream<SECTOR5, XSECTOR5>(rest, at, info.numsectors, kMaxXSectors, x.sectors))
    return RaiseSiteError(kXSectorIndex);
  if (!WalkStream<WALL5, XWALL5>(rest, at, info.numwalls, kMaxXWalls, x.walls))
    return RaiseSiteError(kXWallIndex);
  if (!WalkStream<SPRITE5, XSPRITE5>(rest, at, info.numsprites, kMaxXSprites, x.sprites))
    return RaiseSiteError(kXSpriteIndex);
  return true;
}

// Reads the next `count` records. False when the image ran short (and the handler returned):
// then nothing more may be read, since a smaller record could still fit at a wrong position.
template <class Record>
bool ReadRecords(IOBuffer& iob, Record* records, slong count) {
  const auto size = static_cast<slong>(sizeof(Record)) * count;
  const bool fits = iob.remain >= size;
  iob.Read(records, size);  // raises the overflow when it does not fit
  return fits;
}

template <class Record>
bool ReadRecord(IOBuffer& iob, Record& record) {
  return ReadRecords(iob, &record, 1);
}

constexpr int kPrefetchAhead = 1024;

// The streams fill up to their counts, or part of the way when one breaks off: the fixups
// must walk that far in this map and every later one.
void NoteEntriesFilled(int sectors, int sprites) {
  gSectorsFilled = std::max(gSectorsFilled, sectors);
  gSpritesFilled = std::max(gSpritesFilled, sprites);
}

// Converts `count` items into `table`, each extension record into the slot its base names.
template <class Base5, class Ext5, class Base6, class Ext6>
bool ReadStream(IOBuffer& iob, int count, Base6* table, Ext6* xtable,
                void (*convert)(const Base5&, Base6&), void (*convertX)(const Ext5&, Ext6&)) {
  Base5 base;
  Ext5 ext;
  for (int i = 0; i < count; ++i) {
    // The image has just come from the kernel, mostly out of the cache: ask for the bytes a
    // few records ahead before they are needed. A hint only, so it may point past the end.
    __builtin_prefetch(iob.p + std::min<slong>(kPrefetchAhead, iob.remain));
    if (!ReadRecord(iob, base)) return false;
    convert(base, table[i]);
    const sshort j = table[i].extra;
    if (!HasExtension(j)) continue;
    if (!ReadRecord(iob, ext)) return false;
    convertX(ext, xtable[j]);
  }
  return true;
}

// --- Writing version 6 -----------------------------------------------------------------------

slong ImageSize(sshort numsprites, const Extensions& x) {
  return Version6Size({gSkyCount, numsectors, x.sectors, numwalls, x.walls, numsprites, x.sprites});
}

// The CRC of the image written so far, brought up to date in pieces of a few kilobytes while
// they are still in the cache.
struct RunningCrc {
  static constexpr slong kPiece = 8192;
  const BYTE* upTo;  // the bytes before it are in `crc`
  ulong crc = 0;

  void CatchUp(const BYTE* end) {
    crc = CRC32Continue(crc, upTo, static_cast<slong>(end - upTo));
    upTo = end;
  }
  void Follow(const BYTE* end) {
    if (end - upTo >= kPiece) CatchUp(end);
  }
};

template <class Base6, class Ext6>
void WriteStream(IOBuffer& iob, int count, const Base6* table, const Ext6* xtable,
                 RunningCrc& crc) {
  for (int i = 0; i < count; ++i) {
    iob.Write(&table[i], sizeof(Base6));
    if (HasExtension(table[i].extra)) iob.Write(&xtable[table[i].extra], sizeof(Ext6));
    crc.Follow(iob.p);
  }
}

void WriteCrc(IOBuffer& iob, ulong crc) {
  const BYTE trailer[kCrcSize] = {static_cast<BYTE>(crc), static_cast<BYTE>(crc >> 8),
                                  static_cast<BYTE>(crc >> 16), static_cast<BYTE>(crc >> 24)};
  iob.Write(trailer, sizeof trailer);
}

bool BuildVersion6(const INFO5& info5, sshort numsprites, slong length, MapImage& out) {
  if (!out.Reserve(length)) return RaiseSiteError(kNoMemoryForOutput);
  IOBuffer iob(out.bytes.get(), length);
  HEADER6 header6;
  std::memcpy(header6.signature, kMapSignature, sizeof kMapSignature);
  header6.version = kVersion6;
  iob.Write(&header6, sizeof header6);
  INFO6 info6 = info5;  // the same fields; the counts are the map's own
  info6.numsectors = static_cast<ushort>(numsectors);
  info6.numwalls = static_cast<ushort>(numwalls);
  info6.numsprites = static_cast<ushort>(numsprites);
  iob.Write(&info6, sizeof info6);
  iob.Write(pskyoff, static_cast<slong>(sizeof(sshort) * gSkyCount));
  RunningCrc crc{out.bytes.get()};
  WriteStream(iob, numsectors, sector, xsector, crc);
  WriteStream(iob, numwalls, wall, xwall, crc);
  WriteStream(iob, numsprites, sprite, xsprite, crc);
  crc.CatchUp(iob.p);
  gMapCRC = crc.crc;
  WriteCrc(iob, gMapCRC);
  return true;
}

}  // namespace

bool IsVersion5(const HEADER5& header) {
  return std::memcmp(header.signature, kMapSignature, sizeof kMapSignature) == 0 &&
         (header.version >> 8) == kVersion5Major;
}

bool IsVersion6(const HEADER6& header) {
  return std::memcmp(header.signature, kMapSignature, sizeof kMapSignature) == 0 &&
         (header.version >> 8) == (kVersion6 >> 8);
}

bool MapImage::Reserve(slong size) {
  const slong needed = size > 0 ? size : 1;
  if (needed > capacity) {
    bytes.reset();  // never hold both blocks at once
    capacity = 0;
    bytes.reset(new (std::nothrow) BYTE[needed]);
    if (!bytes) return false;
    capacity = needed;
  }
  length = size;
  return true;
}

Conversion ConvertImage(BYTE* image, slong length, MapImage& out) {
  out.length = 0;
  IOBuffer iob(image, length);
  HEADER5 header5{};  // zeroed, though a short read returns before it is looked at
  if (!ReadRecord(iob, header5)) return Conversion::kRefused;
  if (!IsVersion5(header5)) return Conversion::kNotVersion5;
  INFO5 info5{};
  Extensions extensions;
  if (!ReadRecord(iob, info5) ||
      !MapFitsTables(info5, {iob.p, static_cast<std::size_t>(iob.remain)}, extensions))
    return Conversion::kRefused;

  numsectors = static_cast<sshort>(info5.numsectors);
  numwalls = static_cast<sshort>(info5.numwalls);
  const auto numsprites = static_cast<sshort>(info5.numsprites);
  gSkyCount = 1 << info5.pskybits;
  NoteEntriesFilled(numsectors, numsprites);
  const bool readInFull =
      ReadRecords(iob, pskyoff, gSkyCount) &&
      ReadStream(iob, numsectors, sector, xsector, ConvertSector, ConvertXSector) &&
      ReadStream(iob, numwalls, wall, xwall, ConvertWall, ConvertXWall) &&
      ReadStream(iob, numsprites, sprite, xsprite, ConvertSprite, ConvertXSprite);
  if (!readInFull) return Conversion::kRefused;  // never build from a partial read

  if (MinorVersion(header5) < kFixupMinorBelow) {
    FixSlideSectors();
    FixMarkerAngles();
  }
  const slong size = ImageSize(numsprites, extensions);
  return BuildVersion6(info5, numsprites, size, out) ? Conversion::kConverted
                                                     : Conversion::kRefused;
}

}  // namespace mapup6
