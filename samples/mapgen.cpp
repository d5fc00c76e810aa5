// mapgen.cpp - makes version-5 map images, for the sample, the tests and the benchmarks.
#include "mapgen.h"

#include <cstdio>
#include <cstring>

namespace mapgen {

using namespace mapup6;

namespace {

void Append(std::vector<BYTE>& out, const void* data, std::size_t size) {
  const std::size_t at = out.size();
  // The old size is taken before the resize and the pointer after it, because growing may move the
  // buffer; `data` must not point into `out`.
  out.resize(at + size);
  std::memcpy(out.data() + at, data, size);
}

template <class Item>
void AppendStream(std::vector<BYTE>& out, const std::vector<Item>& items) {
  for (const Item& item : items) {
    Append(out, &item.base, sizeof item.base);
    if (item.base.extra > 0) Append(out, &item.ext, sizeof item.ext);
  }
}

template <class Item>
Item PatternItem(std::uint32_t seed, sshort extra) {
  Item item;
  FillPattern(&item.base, sizeof item.base, seed);
  FillPattern(&item.ext, sizeof item.ext, seed ^ 0x5A5A5A5Au);
  // Set after the fill, whose bytes would otherwise decide whether AppendStream writes the
  // extension; with -1, `ext` is filled but not written.
  item.base.extra = extra;
  return item;
}

// Extension slots handed out in turn, so that every slot 1..capacity-1 gets used.
sshort SlotFor(int i, int capacity) {
  // With capacity 4, i = 0, 1, 2, 3 gives slots 1, 2, 3, 1. Slot 0 is never given, since
  // AppendStream takes an `extra` of 0 as no extension; a capacity of 1 would divide by zero.
  return static_cast<sshort>(1 + i % (capacity - 1));
}

}  // namespace

std::vector<BYTE> Map5::Image() const {
  std::vector<BYTE> out;
  HEADER5 header;
  std::memcpy(header.signature, kMapSignature, sizeof header.signature);
  header.version = static_cast<sshort>((kVersion5Major << 8) | (minor & 0xFF));
  Append(out, &header, sizeof header);
  // The counts go into a copy, replacing whatever the pattern put there; pskybits is written as
  // set, so the caller must keep it in step with the length of `sky`.
  INFO5 head = info;
  head.numsectors = static_cast<ushort>(sectors.size());
  head.numwalls = static_cast<ushort>(walls.size());
  head.numsprites = static_cast<ushort>(sprites.size());
  Append(out, &head, sizeof head);
  Append(out, sky.data(), sky.size() * sizeof(sshort));
  AppendStream(out, sectors);
  AppendStream(out, walls);
  AppendStream(out, sprites);
  out.insert(out.end(), trailing.begin(), trailing.end());
  return out;
}

void FillPattern(void* record, std::size_t size, std::uint32_t seed) {
  auto* p = static_cast<BYTE*>(record);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short cycles.
    p[i] = static_cast<BYTE>(state >> 24);
  }
}

Map5 WorkedExample() {
  Map5 map;
  map.minor = 2;
  FillPattern(&map.info, sizeof map.info, 1);
  map.info.pskybits = 2;
  map.sky = {0, 1, 2, 3};
  map.sectors.push_back(PatternItem<Map5::Sector>(10, -1));
  map.sectors.push_back(PatternItem<Map5::Sector>(11, 1));
  // Both types are set over the pattern bytes, which could otherwise name any type.
  map.sectors[0].base.type = 1;
  map.sectors[1].base.type = kSectorSlide;
  for (int i = 0; i < 8; ++i) map.walls.push_back(PatternItem<Map5::Wall>(20 + i, i == 5 ? 1 : -1));
  for (int i = 0; i < 3; ++i) {
    map.sprites.push_back(PatternItem<Map5::Sprite>(30 + i, i == 0 ? 2 : -1));
    map.sprites[i].base.statnum = 0;
  }
  map.sprites[0].base.statnum = kStatMarker;
  map.sprites[0].base.ang = 1536;
  return map;
}

Map5 EmptyMap(int minor) {
  Map5 map;
  map.minor = minor;
  map.info.pskybits = 0;
  map.sky = {0};
  return map;
}

Map5 MaximalMap(int minor) {
  Map5 map;
  map.minor = minor;
  FillPattern(&map.info, sizeof map.info, 2);
  map.info.pskybits = kMaxPSkyBits;
  map.sky.resize(kMaxSkyTiles);
  for (int i = 0; i < kMaxSkyTiles; ++i) map.sky[i] = static_cast<sshort>(i * 3);
  // SlotFor returns at least 1, so every record here carries an extension; slots repeat once the
  // records outnumber them.
  for (int i = 0; i < kMaxSectors; ++i)
    map.sectors.push_back(PatternItem<Map5::Sector>(100 + i, SlotFor(i, kMaxXSectors)));
  for (int i = 0; i < kMaxWalls; ++i)
    map.walls.push_back(PatternItem<Map5::Wall>(5000 + i, SlotFor(i, kMaxXWalls)));
  for (int i = 0; i < kMaxSprites; ++i)
    map.sprites.push_back(PatternItem<Map5::Sprite>(20000 + i, SlotFor(i, kMaxXSprites)));
  return map;
}

Map5 RandomMap(std::uint32_t seed, int sectors, int walls, int sprites, int minor) {
  Map5 map;
  map.minor = minor;
  FillPattern(&map.info, sizeof map.info, seed);
  // The sky length follows from this: seed 7 gives 7 % 4 = 3, so 1 << 3 = 8 entries, all of the
  // same value.
  map.info.pskybits = static_cast<ushort>(seed % 4);
  map.sky.assign(std::size_t{1} << map.info.pskybits, static_cast<sshort>(seed));
  auto extra = [seed](int i, int capacity) {
    // With seed 7, records 2, 5, 8 and so on get an extension, the first in slot 1 + 2 = 3.
    return (i + seed) % 3 == 0 ? SlotFor(i, capacity) : static_cast<sshort>(-1);
  };
  for (int i = 0; i < sectors; ++i)
    map.sectors.push_back(PatternItem<Map5::Sector>(seed * 7 + i, extra(i, kMaxXSectors)));
  for (int i = 0; i < walls; ++i)
    map.walls.push_back(PatternItem<Map5::Wall>(seed * 11 + i, extra(i, kMaxXWalls)));
  for (int i = 0; i < sprites; ++i)
    map.sprites.push_back(PatternItem<Map5::Sprite>(seed * 13 + i, extra(i, kMaxXSprites)));
  return map;
}

bool WriteFile(const std::string& path, const std::vector<BYTE>& image) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  // fclose stands first so that the file is closed even after a short write; its result counts
  // because buffered bytes may fail only then. A partial file stays on disk.
  return std::fclose(f) == 0 && written;
}

}  // namespace mapgen
