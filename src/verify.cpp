// verify.cpp - the check of a map file: a version-6 map's records walked to its trailer, and
// the trailer's CRC-32 compared. The bytes of a file in, its state out; no disk and no output.
#include "verify.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "convert.h"
#include "crc32.h"

namespace mapup6 {

namespace {

constexpr char kCutShort[] = "cut short";
constexpr char kBytesAfterRecords[] = "bytes after the last record";
constexpr char kBeyondTables[] = "more records than the tables hold";
constexpr char kExtensionBeyondTable[] = "extension index beyond its table";
constexpr char kCrcMismatch[] = "CRC-32 does not match";
constexpr char kZeroHeader[] = "zeros where its header was";
constexpr char kNoMapHeader[] = "no map header";

MapCheck Damaged(const char* reason) {
  return {MapState::kDamaged, reason};
}

template <class Record>
Record ReadAt(std::span<const BYTE> file, std::size_t at) {
  Record record;
  std::memcpy(&record, file.data() + at, sizeof record);
  return record;
}

bool FitsTables(const INFO6& info) {
  return info.numsectors <= kMaxSectors && info.numwalls <= kMaxWalls &&
         info.numsprites <= kMaxSprites && info.pskybits <= kMaxPSkyBits;
}

// What the file's records are, walked from the info block's counts; false when an extension
// index lies beyond its table. A walk cut short counts what it reached.
bool CountRecords(std::span<const BYTE> file, const INFO6& info, RecordCounts& n) {
  n.skyTiles = slong{1} << info.pskybits;
  n.sectors = info.numsectors;
  n.walls = info.numwalls;
  n.sprites = info.numsprites;
  std::size_t at = std::min(file.size(), sizeof(HEADER6) + sizeof(INFO6) +
                                             sizeof(sshort) * static_cast<std::size_t>(n.skyTiles));
  return WalkStream<SECTOR, XSECTOR>(file, at, info.numsectors, kMaxXSectors, n.xsectors) &&
         WalkStream<WALL, XWALL>(file, at, info.numwalls, kMaxXWalls, n.xwalls) &&
         WalkStream<SPRITE, XSPRITE>(file, at, info.numsprites, kMaxXSprites, n.xsprites);
}

ulong Trailer(std::span<const BYTE> file) {
  const BYTE* t = file.data() + file.size() - kCrcSize;
  return ulong{t[0]} | ulong{t[1]} << 8 | ulong{t[2]} << 16 | ulong{t[3]} << 24;
}

// A version-6 map: its records must end exactly where its trailer begins, and the trailer must
// be the CRC-32 of everything before it. A walk cut short sizes the file beyond its end.
MapCheck CheckVersion6(std::span<const BYTE> file) {
  if (file.size() < sizeof(HEADER6) + sizeof(INFO6)) return Damaged(kCutShort);
  const auto info = ReadAt<INFO6>(file, sizeof(HEADER6));
  if (!FitsTables(info)) return Damaged(kBeyondTables);
  RecordCounts counts;
  if (!CountRecords(file, info, counts)) return Damaged(kExtensionBeyondTable);
  const auto length = static_cast<slong>(file.size());
  const slong expected = Version6Size(counts);
  if (expected > length) return Damaged(kCutShort);
  if (expected < length) return Damaged(kBytesAfterRecords);
  if (CRC32(file.data(), length - kCrcSize) != Trailer(file)) return Damaged(kCrcMismatch);
  return {MapState::kIntact};
}

}  // namespace

MapCheck CheckMap(std::span<const BYTE> file) {
  if (file.size() < sizeof(HEADER6)) {
    const std::size_t known = std::min(file.size(), sizeof kMapSignature);
    if (known == 0 || std::memcmp(file.data(), kMapSignature, known) == 0)
      return Damaged(kCutShort);
    return {MapState::kNotAMap};
  }
  const auto header = ReadAt<HEADER6>(file, 0);
  if (IsVersion5(header)) return {MapState::kVersion5};
  if (!IsVersion6(header)) return {MapState::kNotAMap};
  return CheckVersion6(file);
}

const char* NoMapHeader(std::span<const BYTE> file) {
  if (file.size() < sizeof(HEADER6)) return kCutShort;
  const auto header = ReadAt<HEADER6>(file, 0);
  if (IsVersion5(header) || IsVersion6(header)) return nullptr;
  const auto first = file.first(sizeof(HEADER6));
  // A disk that acknowledged writes it never made reads back as zeros where they should be.
  return std::ranges::all_of(first, [](BYTE b) { return b == 0; }) ? kZeroHeader : kNoMapHeader;
}

std::string RestoreAdviceFor(std::string_view backup, std::string_view map) {
  std::string text = "its backup ";
  return text.append(backup)
      .append(" holds the original: mapup6 --restore ")
      .append(map)
      .append(" puts it back");
}

}  // namespace mapup6
