// CheckMap: version-6 maps made by the conversion, and the same maps damaged in each part.
#include "verify.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "mapgen.h"
#include "support/batch.h"

namespace {

using namespace mapup6;
using Bytes = std::vector<BYTE>;

// Feeds CheckMap byte vectors and compares the state and reason text it returns with what a case
// expects. Damage is placed by offset: PartsOf works out from the map model where each stream
// begins, and ExtraFields finds the extension indexes. Sealed recomputes the trailer after an
// edit, so damage to the structure can be told apart from a plain CRC mismatch. Fixture supplies
// the map that the damage tests edit. The reason strings here are compared as text, so they must
// match CheckMap's wording exactly.
constexpr char kCutShort[] = "cut short";
constexpr char kBytesAfter[] = "bytes after the last record";
constexpr char kBeyondTables[] = "more records than the tables hold";
constexpr char kExtensionBeyond[] = "extension index beyond its table";
constexpr char kCrcMismatch[] = "CRC-32 does not match";

struct Expected {
  MapState state;
  std::string reason;  // for kDamaged
};

const Expected kIntact = {MapState::kIntact, ""};
const Expected kNotAMap = {MapState::kNotAMap, ""};

Expected Damaged(const char* reason) {
  return {MapState::kDamaged, reason};
}

// A null reason is turned into an empty string before the comparison, because constructing
// std::string from null is undefined. Expected values without a reason therefore carry "".
void ExpectCheck(const Bytes& file, const Expected& expected) {
  const MapCheck check = CheckMap(file);
  EXPECT_EQ(check.state, expected.state);
  EXPECT_EQ(check.reason == nullptr ? "" : std::string(check.reason), expected.reason);
}

// The CRC-32 of `body` appended, by zlib's reckoning: a file whose trailer is right again.
Bytes Sealed(Bytes body) {
  const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
  // The trailer is stored lowest byte first: a CRC of 0x11223344 is appended as 44 33 22 11.
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<BYTE>(crc >> (8 * i)));
  return body;
}

// Drops the four CRC bytes, so the file must hold at least four. Sealed(Body(file)) gives back an
// intact file unchanged.
Bytes Body(const Bytes& file) {
  return Bytes(file.begin(), file.end() - 4);
}

// The type of the value decides how many bytes are overwritten, which is why callers spell out
// sshort or ushort. The copy goes through memcpy because a field's offset in the file need not be
// aligned. The caller must keep at + sizeof value within the file.
template <class T>
void Put(Bytes& file, std::size_t at, T value) {
  std::memcpy(file.data() + at, &value, sizeof value);
}

// The fixture: a small map with extension records in every stream, the first record of each
// extended; pskybits 3.
mapgen::Map5 Fixture() {
  return mapgen::RandomMap(3, 4, 10, 5);
}

// Counts the records that are followed by an extension. Only a positive index claims one; zero and
// negative values add no bytes to the stream.
template <class Item>
std::size_t Extended(const std::vector<Item>& items) {
  std::size_t n = 0;
  for (const Item& item : items) n += item.base.extra > 0;
  return n;
}

// Where each part of the fixture's version-6 file begins.
struct Parts {
  // The initializers run in declaration order and sky is computed from info, so info has to stay
  // first. The remaining offsets depend on the map and hold nothing usable until PartsOf sets
  // them.
  std::size_t info = sizeof(HEADER6);
  std::size_t sky = info + sizeof(INFO6);
  std::size_t sectors, walls, sprites, trailer;
};

// Adds up stream sizes in file order: sky table, sectors, walls, sprites, trailer. An extension
// directly follows its own base record, so a stream's length is its base records plus one
// extension for each record that Extended counts.
Parts PartsOf(const mapgen::Map5& map) {
  Parts p;
  p.sectors = p.sky + sizeof(sshort) * map.sky.size();
  p.walls =
      p.sectors + sizeof(SECTOR) * map.sectors.size() + sizeof(XSECTOR) * Extended(map.sectors);
  p.sprites = p.walls + sizeof(WALL) * map.walls.size() + sizeof(XWALL) * Extended(map.walls);
  p.trailer =
      p.sprites + sizeof(SPRITE) * map.sprites.size() + sizeof(XSPRITE) * Extended(map.sprites);
  return p;
}

TEST(VerifyTest, EveryConvertedMapIsIntact) {
  const std::vector<mapgen::Map5> maps = {mapgen::WorkedExample(),
                                          mapgen::EmptyMap(),
                                          mapgen::MaximalMap(),
                                          mapgen::MaximalMap(2),
                                          Fixture(),
                                          mapgen::RandomMap(7, 30, 90, 40, 1),
                                          mapgen::RandomMap(8, 0, 0, 9),
                                          mapgen::RandomMap(10, 1, 0, 0)};
  for (const mapgen::Map5& map : maps) {
    SCOPED_TRACE(map.sectors.size());
    const Bytes v6 = batch::Converted(map.Image());
    ExpectCheck(v6, kIntact);
  }
}

struct Flip {
  const char* part;
  std::size_t at;
  BYTE mask;
  Expected expected;
};

// Damage to the structure is reported ahead of the CRC: a flipped count or index spoils the
// checksum too, yet its row expects the structural reason. The mismatch is expected only where the
// flip leaves the record walk as it was.
TEST(VerifyTest, AByteFlippedInAnyPartIsFound) {
  const mapgen::Map5 map = Fixture();
  // The sprites end the records: a count or an index of theirs changes no other stream's walk.
  ASSERT_EQ(map.sprites.size(), 5u);
  // The cast makes a plain int copy, since the assertion macros take their arguments by reference
  // and a packed field cannot be bound that way.
  auto extra = [](const auto& item) { return static_cast<int>(item.base.extra); };  // packed
  ASSERT_GT(extra(map.sprites[0]), 0);
  ASSERT_LT(extra(map.sprites[4]), 0);
  ASSERT_EQ(extra(map.sectors[0]), 1);  // an index one flip takes beyond its table
  ASSERT_EQ(extra(map.walls[0]), 1);
  ASSERT_EQ(static_cast<int>(map.info.pskybits), 3);
  const Bytes v6 = batch::Converted(map.Image());
  const Parts p = PartsOf(map);
  // Checks the computed offsets against the real file: the four CRC bytes after the trailer offset
  // must end it exactly. Without this, a wrong offset could send a flip into a neighbouring part.
  ASSERT_EQ(p.trailer + 4, v6.size());
  // The masks are chosen for the values asserted above. Sprite count 5 ^ 1 = 4 leaves the last
  // sprite unread, while 5 ^ 2 = 7 asks for two that are not there. pskybits 3 ^ 8 = 11 is too
  // large. Bit 0x02 in the high byte turns extension index 1 into 513, and 0x80 there clears the
  // sign of the last sprite's negative index, making it a large positive one.
  const std::vector<Flip> flips = {
      {"signature", 1, 0x01, kNotAMap},
      {"minor version", 4, 0x01, Damaged(kCrcMismatch)},
      {"info block position", p.info, 0x40, Damaged(kCrcMismatch)},
      {"sprite count, one fewer", p.info + offsetof(INFO6, numsprites), 0x01, Damaged(kBytesAfter)},
      {"sprite count, two more", p.info + offsetof(INFO6, numsprites), 0x02, Damaged(kCutShort)},
      {"wall count", p.info + offsetof(INFO6, numwalls) + 1, 0x80, Damaged(kBeyondTables)},
      {"sky size", p.info + offsetof(INFO6, pskybits), 0x08, Damaged(kBeyondTables)},
      {"sky table", p.sky + 3, 0x10, Damaged(kCrcMismatch)},
      {"sector", p.sectors + offsetof(SECTOR, floorz), 0x02, Damaged(kCrcMismatch)},
      {"sector's extension index", p.sectors + offsetof(SECTOR, extra) + 1, 0x02,
       Damaged(kExtensionBeyond)},
      {"sector extension", p.sectors + sizeof(SECTOR) + 7, 0x04, Damaged(kCrcMismatch)},
      {"wall", p.walls + 2, 0x01, Damaged(kCrcMismatch)},
      {"wall's extension index", p.walls + offsetof(WALL, extra) + 1, 0x02,
       Damaged(kExtensionBeyond)},
      {"wall extension", p.walls + sizeof(WALL), 0x80, Damaged(kCrcMismatch)},
      {"sprite", p.sprites + sizeof(SPRITE) - 3, 0x20, Damaged(kCrcMismatch)},
      {"sprite extension", p.sprites + sizeof(SPRITE) + sizeof(XSPRITE) - 1, 0x01,
       Damaged(kCrcMismatch)},
      {"last sprite", p.trailer - 1, 0x01, Damaged(kCrcMismatch)},
      {"last sprite's extension index", p.trailer - sizeof(SPRITE) + offsetof(SPRITE, extra) + 1,
       0x80, Damaged(kExtensionBeyond)},
      {"trailer", p.trailer, 0x01, Damaged(kCrcMismatch)},
      {"trailer's last byte", p.trailer + 3, 0x80, Damaged(kCrcMismatch)},
  };
  for (const Flip& f : flips) {
    SCOPED_TRACE(f.part);
    Bytes flipped = v6;
    flipped[f.at] ^= f.mask;
    ExpectCheck(flipped, f.expected);
  }
}

// Where each base record's `extra` lies in the fixture's version-6 file.
template <class Base, class Ext, class Item>
void AddExtraFields(const std::vector<Item>& items, std::size_t& at,
                    std::vector<std::size_t>& out) {
  // The offset is passed by reference and moves past each record and its extension, so after one
  // stream it stands at the start of the next. The calls must therefore follow file order:
  // sectors, walls, sprites.
  for (const Item& item : items) {
    out.push_back(at + offsetof(Base, extra));
    at += sizeof(Base) + (item.base.extra > 0 ? sizeof(Ext) : 0);
  }
}

std::vector<std::size_t> ExtraFields(const mapgen::Map5& map) {
  std::vector<std::size_t> out;
  std::size_t at = PartsOf(map).sectors;
  AddExtraFields<SECTOR, XSECTOR>(map.sectors, at, out);
  AddExtraFields<WALL, XWALL>(map.walls, at, out);
  AddExtraFields<SPRITE, XSPRITE>(map.sprites, at, out);
  return out;
}

TEST(VerifyTest, AMapCutAnywhereIsCutShortEvenWithItsCrcMadeRightAgain) {
  const mapgen::Map5 map = Fixture();
  const Bytes v6 = batch::Converted(map.Image());
  const std::vector<std::size_t> extras = ExtraFields(map);
  // Starts at a whole header, since shorter inputs have their own rows in Variants, and stops one
  // byte before the complete file.
  for (std::size_t length = sizeof(HEADER6); length < v6.size(); ++length) {
    SCOPED_TRACE(length);
    const Bytes cut(v6.begin(), v6.begin() + static_cast<std::ptrdiff_t>(length));
    ExpectCheck(cut, Damaged(kCutShort));
    // A trailer sealed inside the info block is read as its counts.
    if (length < sizeof(HEADER6) + sizeof(INFO6) || length >= v6.size() - 4) continue;
    // One sealed over a record's `extra` may be read as an index beyond its table.
    bool sealedOverExtra = false;
    // Tests whether the two bytes at e overlap the four CRC bytes at length. For length 100 that
    // holds for e from 99 to 103; at 98 the index ends just before the CRC, and at 104 it starts
    // after it.
    for (std::size_t e : extras) sealedOverExtra |= e + 2 > length && e < length + 4;
    const MapCheck check = CheckMap(Sealed(cut));
    EXPECT_EQ(check.state, MapState::kDamaged);
    if (sealedOverExtra && std::string(check.reason) == kExtensionBeyond) continue;
    EXPECT_EQ(std::string(check.reason), kCutShort);
  }
}

struct Variant {
  const char* what;
  Bytes file;
  Expected expected;
};

// Rows marked sealed carry a correct CRC, so the reason they expect must come from the bounds or
// the record walk. The pairs around a limit pin it down: sector index 511 passes and 512 does not,
// sprite index 2047 passes and 2048 does not.
std::vector<Variant> Variants() {
  const mapgen::Map5 map = Fixture();
  const Bytes v5 = map.Image();
  const Bytes v6 = batch::Converted(v5);
  const Parts p = PartsOf(map);
  const Bytes header6 = {'V', 'R', 'Z', 0x1A, 0x00, 0x06};
  auto plus = [](Bytes file, const Bytes& more) {
    file.insert(file.end(), more.begin(), more.end());
    return file;
  };
  // Overwrites one field in a copy of the converted file and recomputes the trailer, leaving v6
  // untouched for the other rows.
  auto resealed = [&](std::size_t at, auto value) {
    Bytes body = Body(v6);
    Put(body, at, value);
    return Sealed(body);
  };
  Bytes emptyInfo = header6;
  // resize fills the added bytes with zeros, so all counts and pskybits are 0. The file ends right
  // after the info block, with no trailer, and is therefore cut short.
  emptyInfo.resize(sizeof(HEADER6) + sizeof(INFO6));
  return {
      {"a byte after the trailer", plus(v6, {0}), Damaged(kBytesAfter)},
      {"bytes after the records, sealed", Sealed(plus(Body(v6), {1, 2, 3, 4, 5})),
       Damaged(kBytesAfter)},
      {"the trailer twice", plus(v6, Bytes(v6.end() - 4, v6.end())), Damaged(kBytesAfter)},
      {"no trailer", Body(v6), Damaged(kCutShort)},
      {"a version-5 map", v5, {MapState::kVersion5, ""}},
      {"a version-5 header alone", Bytes(v5.begin(), v5.begin() + 6), {MapState::kVersion5, ""}},
      {"version 7", resealed(4, sshort{0x0700}), kNotAMap},
      {"a text", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'm', 'a', 'p'}, kNotAMap},
      {"empty", {}, Damaged(kCutShort)},
      {"the signature's first bytes", {'V', 'R', 'Z'}, Damaged(kCutShort)},
      {"a signature that is not", {'V', 'R', 'X'}, kNotAMap},
      {"five bytes of a header", Bytes(header6.begin(), header6.end() - 1), Damaged(kCutShort)},
      {"a version-6 header alone", header6, Damaged(kCutShort)},
      {"an info block of no records, no sky", emptyInfo, Damaged(kCutShort)},
      {"1025 sectors, sealed", resealed(p.info + offsetof(INFO6, numsectors), ushort{1025}),
       Damaged(kBeyondTables)},
      {"8193 walls, sealed", resealed(p.info + offsetof(INFO6, numwalls), ushort{8193}),
       Damaged(kBeyondTables)},
      {"4097 sprites, sealed", resealed(p.info + offsetof(INFO6, numsprites), ushort{4097}),
       Damaged(kBeyondTables)},
      {"pskybits 9, sealed", resealed(p.info + offsetof(INFO6, pskybits), ushort{9}),
       Damaged(kBeyondTables)},
      {"pskybits 65535, sealed", resealed(p.info + offsetof(INFO6, pskybits), ushort{65535}),
       Damaged(kBeyondTables)},
      {"sector extension 512, sealed", resealed(p.sectors + offsetof(SECTOR, extra), sshort{512}),
       Damaged(kExtensionBeyond)},
      {"sector extension 511, sealed", resealed(p.sectors + offsetof(SECTOR, extra), sshort{511}),
       kIntact},
      {"wall extension 512, sealed", resealed(p.walls + offsetof(WALL, extra), sshort{512}),
       Damaged(kExtensionBeyond)},
      {"sprite extension 2048, sealed", resealed(p.sprites + offsetof(SPRITE, extra), sshort{2048}),
       Damaged(kExtensionBeyond)},
      {"sprite extension 2047, sealed", resealed(p.sprites + offsetof(SPRITE, extra), sshort{2047}),
       kIntact},
      {"an extension claimed by the last sprite, sealed",
       resealed(p.trailer - sizeof(SPRITE) + offsetof(SPRITE, extra), sshort{1}),
       Damaged(kCutShort)},
  };
}

TEST(VerifyTest, EachWayAFileCanBeWrongHasItsAnswer) {
  for (const Variant& v : Variants()) {
    SCOPED_TRACE(v.what);
    ExpectCheck(v.file, v.expected);
  }
}

}  // namespace
