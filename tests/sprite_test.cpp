// Sprite records: every byte and bit lands where the layout tables put it.
#include <gtest/gtest.h>

#include "mapfile.h"
#include "support/recordwalk.h"

namespace {

using namespace mapup6;
using recordwalk::BitRow;
using recordwalk::ByteRow;

// Checks how sprite records and their bit-packed extensions convert to the newer layout, and then
// the pass that adjusts marker angles. The layout tests hand rows of source and destination
// positions to a shared walker, which runs them through ConvertSprite or ConvertXSprite. Separate
// tests pin down sign handling and the bits that must come out as zero. The last test fills
// entries of the global sprite array and sets gSpritesFilled before it calls FixMarkerAngles.
TEST(SpriteTest, EveryByteLandsAtItsNewOffsetAndMassIsDropped) {
  const std::vector<ByteRow> rows = {
      {"x", 0, 0, 4},         {"y", 4, 4, 4},          {"z", 8, 8, 4},
      {"cstat", 12, 12, 2},   {"picnum", 14, 21, 2},   {"shade", 16, 14, 1},
      {"pal", 17, 15, 1},     {"clipdist", 18, 16, 1}, {"xrepeat", 20, 17, 1},
      {"yrepeat", 21, 18, 1}, {"xoffset", 22, 19, 1},  {"yoffset", 23, 20, 1},
      {"sectnum", 24, 33, 2}, {"statnum", 26, 35, 2},  {"ang", 28, 23, 2},
      {"owner", 30, 31, 2},   {"xvel", 32, 25, 2},     {"yvel", 34, 27, 2},
      {"zvel", 36, 29, 2},    {"type", 38, 37, 2},     {"extra", 42, 41, 2},
  };
  // These source bytes have no row. On the other side, destination bytes 39 and 40, between type
  // and extra, have no source.
  const std::set<int> fillerAndFlags = {19, 40, 41};
  recordwalk::ExpectByteWalk<SPRITE5, SPRITE>(rows, fillerAndFlags, {}, ConvertSprite);
}

TEST(SpriteTest, TypeKeepsItsBitsAsASignedValue) {
  SPRITE5 s5{};
  s5.type = 40000;
  s5.extra = -1;
  SPRITE s6;
  ConvertSprite(s5, s6);
  // 40000 does not fit a signed 16-bit field, so the same bits read as 40000 - 65536 = -25536.
  EXPECT_EQ(s6.type, -25536);
  EXPECT_EQ(s6.extra, -1);
}

TEST(SpriteTest, ExtensionBitsMoveAsTheTablesSay) {
  const std::vector<BitRow> rows = {
      {"reference", 0, 0, 13, 0, 0, 13},
      {"state", 0, 14, 14, 0, 14, 14},
      {"txID", 4, 0, 9, 4, 0, 9},
      {"rxID", 4, 10, 19, 4, 10, 19},
      {"command", 4, 20, 27, 4, 20, 27},
      {"triggerOn", 4, 28, 28, 4, 28, 28},
      {"triggerOff", 4, 29, 29, 4, 29, 29},
      {"busyTime", 8, 0, 11, 8, 0, 11},
      {"waitTime", 8, 12, 23, 8, 12, 23},
      {"restState", 8, 24, 24, 8, 24, 24},
      {"interruptable", 8, 25, 25, 52, 0, 0},
      {"difficulty", 8, 26, 27, 8, 25, 26},
      {"soundKit", 12, 0, 7, 12, 0, 7},
      {"decoupled", 12, 8, 8, 12, 8, 8},
      {"triggerOnce", 12, 9, 9, 12, 9, 9},
      {"key", 12, 11, 13, 12, 11, 13},
      {"triggerPush", 12, 14, 14, 12, 14, 14},
      {"triggerImpact", 12, 15, 15, 12, 15, 15},
      {"triggerExplode", 12, 16, 16, 12, 16, 16},
      {"triggerPickup", 12, 17, 17, 12, 17, 17},
      {"triggerTouch", 12, 18, 18, 12, 18, 18},
      {"triggerSight", 12, 19, 19, 12, 19, 19},
      {"triggerProximity", 12, 20, 20, 12, 20, 20},
      {"data1", 16, 0, 15, 16, 0, 15},
      {"data2", 16, 16, 31, 16, 16, 31},
      {"data3", 20, 0, 15, 20, 0, 15},
      {"support", 20, 16, 31, 48, 16, 31},
      {"respawn", 24, 0, 1, 20, 16, 17},
      {"respawnTime", 24, 2, 13, 20, 18, 29},
      {"launchMode", 24, 14, 15, 20, 30, 31},
  };
  // Interruptable comes from unit 52 into bit 25 of unit 8, which pushes difficulty up one bit.
  // Support comes from unit 48 into the upper half of unit 20, and the respawn and launch fields
  // that sat there move down 16 bits into unit 24.
  recordwalk::ExpectBitWalk<XSPRITE5, XSPRITE>(rows, ConvertXSprite);
}

TEST(SpriteTest, AllOnesKeepsOnlyTheCarriedFields) {
  XSPRITE5 x5;
  // With each source bit set, a zero in the result marks a bit that the conversion clears or does
  // not carry over.
  std::memset(&x5, 0xFF, sizeof x5);
  XSPRITE x6;
  ConvertXSprite(x5, x6);
  EXPECT_EQ(x6.unit[0], GenMask(14, 0));                        // busy is 0
  EXPECT_EQ((x6.unit[8 / 4] >> 25) & 1, 1u);                    // interruptable
  EXPECT_EQ((x6.unit[8 / 4] >> 26) & 3, 3u);                    // difficulty
  EXPECT_EQ(x6.unit[8 / 4] >> 28, 0u);                          // (none)
  EXPECT_EQ(x6.unit[12 / 4], GenMask(20, 11) | GenMask(9, 0));  // isTriggered, reserved: 0
  EXPECT_EQ(static_cast<sshort>(x6.unit[20 / 4] >> 16), -1);    // support
  // Source units 48 and 52 feed support and interruptable, yet the same units of the result must
  // be empty.
  for (int unit = 28; unit < 56; unit += 4) EXPECT_EQ(x6.unit[unit / 4], 0u) << unit;
}

TEST(SpriteTest, MarkerAnglesTurnBackOnceOverTheWholeTable) {
  struct Case {
    sshort statnum, before, after;
  };
  // With statnum 10, an angle above 1023 loses 2048 a single time: 1536 becomes -512, while 5000
  // becomes 2952 and is not reduced again. Negative angles stay, and so do those of statnum 9 and
  // 11.
  const Case cases[] = {
      {10, 1023, 1023}, {10, 1024, -1024}, {10, 1536, -512}, {10, 2047, -1},
      {10, 2048, 0},    {10, 5000, 2952},  {10, -100, -100}, {10, 32767, 30719},
      {9, 1500, 1500},  {9, 5000, 5000},   {11, 2048, 2048},
  };
  gSpritesFilled = kMaxSprites;  // as a map of every sprite leaves it
  for (const Case& c : cases) {
    for (int i : {0, kMaxSprites - 1}) {  // the last entry lies beyond a later map's count
      sprite[i].statnum = c.statnum;
      sprite[i].ang = c.before;
      sprite[i].owner = 77;
    }
    // One call serves both entries, so it stands outside the loops; a second would take 2952 on to
    // 904.
    FixMarkerAngles();
    for (int i : {0, kMaxSprites - 1}) {
      EXPECT_EQ(sprite[i].ang, c.after) << c.statnum << " " << c.before;
      EXPECT_EQ(sprite[i].owner, 77);
    }
  }
}

}  // namespace
