// ConvertImage: the version-6 container built from version-5 images, in memory.
#include "convert.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "mapgen.h"
#include "support/errorcapture.h"

namespace {

using namespace mapup6;
using Bytes = std::vector<BYTE>;
using errorcapture::raised;

// The image is a copy, so it outlives the MapImage that ConvertImage filled, and two results can
// be compared after later conversions.
struct Result {
  Conversion conversion;
  Bytes image;
};

// Takes the input by value: ConvertImage works on this copy, and the caller's bytes stay as they
// were for the next call. When no image was made, `out.bytes` is null and the length is not used,
// so the result's image is empty.
Result Convert(Bytes input) {
  MapImage out;
  const Conversion c = ConvertImage(input.data(), static_cast<slong>(input.size()), out);
  return {c, Bytes(out.bytes.get(), out.bytes.get() + (out.bytes ? out.length : 0))};
}

// Copies the value out because fields can lie at odd offsets, such as the sector type at 91 + 34 =
// 125. Nothing checks the range: the image must hold `offset` plus the size of T.
template <class T>
T At(const Bytes& image, std::size_t offset) {
  T value;
  std::memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

// The record as it lies in memory. Vectors compare by size too, so matching it against a 40-byte
// slice also requires that the record be 40 bytes.
template <class T>
Bytes BytesOf(const T& record) {
  const auto* p = reinterpret_cast<const BYTE*>(&record);
  return Bytes(p, p + sizeof record);
}

Bytes Slice(const Bytes& image, std::size_t offset, std::size_t size) {
  return Bytes(image.data() + offset, image.data() + offset + size);
}

// Each test gets a fresh capture. A test that loops over cases must reset it itself, or `raised`
// still tells of the case before.
class ConvertTest : public ::testing::Test {
 protected:
  errorcapture::CaptureErrors capture_;
};

TEST_F(ConvertTest, WorkedExampleLaysOutEveryRecordInPlace) {
  const mapgen::Map5 map = mapgen::WorkedExample();
  const Bytes input = map.Image();
  ASSERT_EQ(input.size(), 650u);
  const Result r = Convert(input);
  ASSERT_EQ(r.conversion, Conversion::kConverted);
  // Checked before any slice is taken, as the offsets below hold only for this size.
  ASSERT_EQ(r.image.size(), 663u);
  EXPECT_EQ(raised.count, 0);

  EXPECT_EQ(Slice(r.image, 0, 6), (Bytes{'V', 'R', 'Z', 0x1A, 0x00, 0x06}));
  EXPECT_EQ(Slice(r.image, 6, 45), Slice(input, 6, 45));  // info block and sky table

  // The expected records come from the same converters the tool has, so this test is about where
  // records go and which fixups they get. The fixups are made by hand: the type of sector 1 here,
  // the angle of sprite 0 below.
  SECTOR s0, s1;
  ConvertSector(map.sectors[0].base, s0);
  ConvertSector(map.sectors[1].base, s1);
  s1.type = kSectorSlideMarked;
  XSECTOR xs;
  ConvertXSector(map.sectors[1].ext, xs);
  EXPECT_EQ(Slice(r.image, 51, 40), BytesOf(s0));
  EXPECT_EQ(Slice(r.image, 91, 40), BytesOf(s1));
  EXPECT_EQ(Slice(r.image, 131, 60), BytesOf(xs));

  // Walls are 32 bytes apart, except after wall 5: its 24-byte extension follows it directly, at
  // 351 + 32 = 383, and so wall 6 starts at 383 + 24 = 407.
  const std::size_t wallAt[8] = {191, 223, 255, 287, 319, 351, 407, 439};
  for (int i = 0; i < 8; ++i) {
    WALL w;
    ConvertWall(map.walls[i].base, w);
    EXPECT_EQ(Slice(r.image, wallAt[i], 32), BytesOf(w)) << "wall " << i;
  }
  XWALL xw;
  ConvertXWall(map.walls[5].ext, xw);
  EXPECT_EQ(Slice(r.image, 383, 24), BytesOf(xw));

  // Sprite 0 has the only sprite extension: 471 + 44 = 515, and 56 bytes more put sprite 1 at 571.
  const std::size_t spriteAt[3] = {471, 571, 615};
  for (int i = 0; i < 3; ++i) {
    SPRITE s;
    ConvertSprite(map.sprites[i].base, s);
    if (i == 0) s.ang = -512;
    EXPECT_EQ(Slice(r.image, spriteAt[i], 44), BytesOf(s)) << "sprite " << i;
  }
  XSPRITE xsp;
  ConvertXSprite(map.sprites[0].ext, xsp);
  EXPECT_EQ(Slice(r.image, 515, 56), BytesOf(xsp));

  // The two fixups once more as plain numbers, which do not depend on the constants or the record
  // types.
  EXPECT_EQ(At<sshort>(r.image, 91 + 34), 614);
  EXPECT_EQ(At<sshort>(r.image, 471 + 28), -512);
  // The checksum covers everything before itself: 663 - 4 = 659 bytes.
  const std::uint32_t crc = crc32(0, r.image.data(), 659);
  EXPECT_EQ(At<std::uint32_t>(r.image, 659), crc);
  EXPECT_EQ(gMapCRC, crc);
}

TEST_F(ConvertTest, FixupsRunForMinorVersionsBelowThree) {
  // 2 and 3 are the two sides of the limit. The output's own version bytes are 0 and 6 whatever
  // the minor version was.
  for (int minor : {0, 1, 2, 3, 4, 255}) {
    mapgen::Map5 map = mapgen::WorkedExample();
    map.minor = minor;
    const Result r = Convert(map.Image());
    ASSERT_EQ(r.conversion, Conversion::kConverted) << minor;
    const bool fixed = minor < 3;
    EXPECT_EQ(At<ushort>(r.image, 91 + 34), fixed ? 614 : 616) << minor;
    EXPECT_EQ(At<sshort>(r.image, 471 + 28), fixed ? -512 : 1536) << minor;
    EXPECT_EQ(r.image[5], 6);
    EXPECT_EQ(r.image[4], 0);
  }
}

// The fixups of an older map reach the entries an earlier map left past this one's counts,
// whether that map converted or broke off in its last stream. Those entries never go out, so
// only the tables show it.
TEST_F(ConvertTest, FixupsReachWhatAnEarlierMapLeftInTheTables) {
  for (const bool cut : {false, true}) {
    std::memset(sector, 0, sizeof sector);  // as a run starts
    std::memset(sprite, 0, sizeof sprite);
    // Cleared together with the tables, so that the counts of an earlier test do not stand for
    // entries that are now zero.
    gSectorsFilled = gSpritesFilled = 0;
    mapgen::Map5 earlier = mapgen::RandomMap(5, kMaxSectors, 16, kMaxSprites, 3);
    earlier.sectors.back().base.type = kSectorSlide;
    // The last sprite but one: the cut takes the image's last byte, which belongs to the last
    // sprite, so this one has been read in full when the map breaks off.
    earlier.sprites[kMaxSprites - 2].base.statnum = kStatMarker;
    earlier.sprites[kMaxSprites - 2].base.ang = 1536;
    Bytes image = earlier.Image();
    if (cut) image.pop_back();
    EXPECT_EQ(Convert(image).conversion, cut ? Conversion::kRefused : Conversion::kConverted);
    // This map has two sectors and three sprites, far short of the entries checked next, and a
    // minor version below three, so its fixups run.
    ASSERT_EQ(Convert(mapgen::WorkedExample().Image()).conversion, Conversion::kConverted);
    EXPECT_EQ(sector[kMaxSectors - 1].type, kSectorSlideMarked) << cut;
    EXPECT_EQ(sprite[kMaxSprites - 2].ang, -512) << cut;
  }
}

TEST_F(ConvertTest, EmptyMapBecomes49Bytes) {
  const Result r = Convert(mapgen::EmptyMap().Image());
  ASSERT_EQ(r.conversion, Conversion::kConverted);
  // 45 bytes and the checksum's four. The sky table has one two-byte entry: 47 + 2 = 49 by the sum
  // in MaximalMapFillsEveryTable.
  ASSERT_EQ(r.image.size(), 49u);
  EXPECT_EQ(At<std::uint32_t>(r.image, 45), crc32(0, r.image.data(), 45));
}

TEST_F(ConvertTest, BytesAfterTheSpriteStreamAreDropped) {
  mapgen::Map5 map = mapgen::WorkedExample();
  const Result plain = Convert(map.Image());
  map.trailing = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Result trailing = Convert(map.Image());
  ASSERT_EQ(trailing.conversion, Conversion::kConverted);
  EXPECT_EQ(trailing.image, plain.image);
}

TEST_F(ConvertTest, RecordsNamingOneSlotShareTheLaterExtension) {
  mapgen::Map5 map = mapgen::WorkedExample();
  map.minor = 3;
  // Both walls write their extension to slot 1 as they are read, so wall 5 replaces what wall 2
  // put there. On output each wall that names the slot gets its own copy, which makes the image 24
  // bytes longer.
  map.walls[2].base.extra = 1;  // wall 5 names slot 1 too, and comes later
  map.walls[2].ext.unit[0] = 0x11111111;
  map.walls[5].ext.unit[0] = 0x00002222;
  const Result r = Convert(map.Image());
  ASSERT_EQ(r.conversion, Conversion::kConverted);
  ASSERT_EQ(r.image.size(), 663u + 24);
  // Wall 2's extension follows three walls, at 287. Wall 5's follows six walls and that first
  // extension, at 407.
  const std::size_t firstExt = 191 + 3 * 32, secondExt = 191 + 6 * 32 + 24;
  EXPECT_EQ(Slice(r.image, firstExt, 24), Slice(r.image, secondExt, 24));
  EXPECT_EQ(At<std::uint32_t>(r.image, firstExt), 0x00002222u);
}

TEST_F(ConvertTest, EarlierMapsLeaveNoTraceInLaterOnes) {
  const Bytes example = mapgen::WorkedExample().Image();
  const Result first = Convert(example);
  const Result big = Convert(mapgen::MaximalMap(2).Image());
  ASSERT_EQ(big.conversion, Conversion::kConverted);
  const Result again = Convert(example);
  EXPECT_EQ(again.image, first.image);
}

TEST_F(ConvertTest, MaximalMapFillsEveryTable) {
  const mapgen::Map5 map = mapgen::MaximalMap();
  const Result r = Convert(map.Image());
  ASSERT_EQ(r.conversion, Conversion::kConverted);
  // The fixed part is 43 bytes before the sky table and 4 of checksum; with 256 sky entries and an
  // extension after every record the sum is 971311. There are more sectors and walls than the 512
  // slots each kind has, so many share one.
  const std::size_t expected =
      47 + 2 * 256 + 1024 * (40 + 60) + 8192 * (32 + 24) + 4096 * (44 + 56);
  EXPECT_EQ(r.image.size(), expected);
  EXPECT_EQ(At<std::uint32_t>(r.image, expected - 4), crc32(0, r.image.data(), expected - 4));
}

TEST_F(ConvertTest, MapsBeyondTheTablesAreRefusedBeforeAnyConversion) {
  struct Case {
    const char* name;
    void (*change)(mapgen::Map5&);
    slong line;
    // The text after the site's own words: how many against the limit. Null: not looked at.
    const char* description = nullptr;
  };
  const Case cases[] = {
      {"1025 sectors", [](mapgen::Map5& m) { m.sectors.resize(1025, m.sectors[0]); }, 700,
       "map has more than 1024 sectors (1025 sectors, at most 1024)"},
      {"8193 walls", [](mapgen::Map5& m) { m.walls.resize(8193, m.walls[0]); }, 701,
       "map has more than 8192 walls (8193 walls, at most 8192)"},
      {"4097 sprites", [](mapgen::Map5& m) { m.sprites.resize(4097, m.sprites[1]); }, 702,
       "map has more than 4096 sprites (4097 sprites, at most 4096)"},
      {"65535 sectors", [](mapgen::Map5& m) { m.sectors.resize(65535, m.sectors[0]); }, 700,
       "map has more than 1024 sectors (65535 sectors, at most 1024)"},
      {"pskybits 9",
       [](mapgen::Map5& m) {
         m.info.pskybits = 9;
         m.sky.resize(512);
       },
       703},
      {"sector extra 512", [](mapgen::Map5& m) { m.sectors[1].base.extra = 512; }, 704},
      {"wall extra 512", [](mapgen::Map5& m) { m.walls[7].base.extra = 512; }, 705},
      {"sprite extra 2048", [](mapgen::Map5& m) { m.sprites[2].base.extra = 2048; }, 706},
      {"sprite extra -32768 is none", [](mapgen::Map5& m) { m.sprites[2].base.extra = -32768; }, 0},
      {"sector extra 511", [](mapgen::Map5& m) { m.sectors[1].base.extra = 511; }, 0},
      {"sprite extra 2047", [](mapgen::Map5& m) { m.sprites[2].base.extra = 2047; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.Reset();
    mapgen::Map5 map = mapgen::WorkedExample();
    c.change(map);
    sector[0].wallptr = 4242;  // a conversion would overwrite this
    const Result r = Convert(map.Image());
    if (c.line == 0) {
      EXPECT_EQ(r.conversion, Conversion::kConverted);
      EXPECT_EQ(raised.count, 0);
      continue;
    }
    EXPECT_EQ(r.conversion, Conversion::kRefused);
    EXPECT_EQ(raised.module, "src\\mapup6");
    EXPECT_EQ(raised.line, c.line);
    if (c.description != nullptr) {
      EXPECT_EQ(raised.description, c.description);
    }
    EXPECT_EQ(sector[0].wallptr, 4242);
  }
}

TEST_F(ConvertTest, EveryShortImageIsAReadOverflow) {
  const Bytes input = mapgen::WorkedExample().Image();
  for (std::size_t length = 0; length < input.size(); ++length) {
    capture_.Reset();
    const Result r = Convert(Bytes(input.data(), input.data() + length));
    ASSERT_EQ(r.conversion, Conversion::kRefused) << length;
    EXPECT_EQ(raised.line, 14) << length;
    EXPECT_EQ(raised.description, "Read buffer overflow (the map ends before its records do)")
        << length;
  }
}

TEST_F(ConvertTest, OtherFilesAreLeftAlone) {
  // The tool's own output is among the inputs: converting a map a second time must leave it alone.
  const Bytes v6 = Convert(mapgen::WorkedExample().Image()).image;
  Bytes major4 = mapgen::WorkedExample().Image();
  major4[5] = 4;
  Bytes badSignature = mapgen::WorkedExample().Image();
  badSignature[3] = 0x1B;
  const Bytes text = {'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd'};
  for (const Bytes& input : {v6, major4, badSignature, text}) {
    // A marker: it stays 77 only if the file is turned away before its counts are stored.
    numsectors = 77;
    const Result r = Convert(input);
    EXPECT_EQ(r.conversion, Conversion::kNotVersion5);
    EXPECT_TRUE(r.image.empty());
    EXPECT_EQ(numsectors, 77);
  }
}

}  // namespace
