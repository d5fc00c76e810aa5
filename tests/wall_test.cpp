// Wall records: every byte and bit lands where the layout tables put it.
#include <gtest/gtest.h>

#include "mapfile.h"
#include "support/recordwalk.h"

namespace {

using namespace mapup6;
using recordwalk::BitRow;
using recordwalk::ByteRow;

// Checks ConvertWall and ConvertXWall against tables of field positions, then with hand-set values
// whose sign matters. In the byte rows the new offset comes before the old one, followed by the
// size; the bit rows likewise give the new unit offset and bit range first, then the old. The
// recordwalk helpers take these rows and the conversion function, while the other tests fill a
// version-5 record and inspect the result directly.
TEST(WallTest, EveryByteLandsAtItsNewOffset) {
  const std::vector<ByteRow> rows = {
      {"x", 0, 0, 4},
      {"y", 4, 4, 4},
      {"point2", 8, 8, 2},
      {"nextwall", 10, 12, 2},
      {"nextsector", 12, 10, 2},
      {"cstat", 14, 20, 2},
      {"picnum", 16, 14, 2},
      {"overpicnum", 18, 16, 2},
      {"shade", 20, 18, 1},
      {"pal", 21, 19, 1},
      {"xrepeat", 22, 22, 1},
      {"yrepeat", 23, 23, 1},
      {"xpanning", 24, 24, 1},
      {"ypanning", 25, 25, 1},
      {"type", 26, 26, 2},
      {"hitag", 28, 28, 2},
      {"extra", 30, 30, 2},
  };
  recordwalk::ExpectByteWalk<WALL5, WALL>(rows, {}, {}, ConvertWall);
}

// The old record has nextsector before nextwall and the new one has them the other way round, so 7
// must turn up at byte 10 and 5 at byte 12. The signed and unsigned types of cstat and point2
// change too, but the 16 bits stay: -1 reads as 65535 and 65535 as -1.
TEST(WallTest, NeighboursSwapPlacesAndSignednessKeepsTheBits) {
  WALL5 w5{};
  w5.nextsector = 5;
  w5.nextwall = 7;
  w5.cstat = -1;
  w5.point2 = 65535;
  WALL w6;
  ConvertWall(w5, w6);
  const auto* bytes = reinterpret_cast<const BYTE*>(&w6);
  EXPECT_EQ(bytes[10], 7);
  EXPECT_EQ(bytes[12], 5);
  EXPECT_EQ(w6.cstat, 65535);
  EXPECT_EQ(w6.point2, -1);
}

TEST(WallTest, ExtensionBitsMoveAsTheTablesSay) {
  const std::vector<BitRow> rows = {
      {"reference", 0, 0, 13, 0, 0, 13},
      {"state", 0, 14, 14, 0, 14, 14},
      {"busy", 0, 15, 31, 0, 15, 31},
      {"data", 4, 0, 15, 4, 0, 15},
      {"txID", 4, 16, 25, 4, 16, 25},
      {"rxID", 8, 0, 9, 8, 0, 9},
      {"command", 8, 10, 17, 8, 10, 17},
      {"triggerOn", 8, 18, 18, 8, 18, 18},
      {"triggerOff", 8, 19, 19, 8, 19, 19},
      {"busyTime", 8, 20, 31, 8, 20, 31},
      {"waitTime", 12, 0, 11, 12, 0, 11},
      {"restState", 12, 12, 12, 12, 12, 12},
      {"interruptable", 12, 13, 13, 16, 27, 27},
      {"panAlways", 12, 14, 14, 12, 15, 15},
      {"panXVel", 12, 15, 22, 12, 16, 23},
      {"panYVel", 12, 23, 30, 12, 24, 31},
      {"decoupled", 12, 31, 31, 16, 0, 0},
      {"triggerOnce", 16, 0, 0, 16, 1, 1},
      {"isTriggered", 16, 1, 1, 16, 2, 2},
      {"key", 16, 2, 4, 16, 3, 5},
      {"triggerPush", 16, 5, 5, 16, 6, 6},
      {"triggerImpact", 16, 6, 6, 16, 7, 7},
      {"triggerExplode", 16, 7, 7, 16, 8, 8},
  };
  recordwalk::ExpectBitWalk<XWALL5, XWALL>(rows, ConvertXWall);
}

TEST(WallTest, PanVelocitiesKeepTheirSignedValues) {
  struct Case {
    schar panXVel, panYVel;
  };
  const Case cases[] = {{-1, 5}, {5, -1}, {-128, 127}, {127, -128}, {-1, -1}};
  for (const Case& c : cases) {
    XWALL5 x5{};
    // Going through uchar stops a negative velocity from being sign-extended: -1 becomes 0xFF, not
    // 0xFFFFFFFF, which would overwrite the bits of its neighbour.
    x5.unit[12 / 4] =
        (DWORD{static_cast<uchar>(c.panXVel)} << 16) | (DWORD{static_cast<uchar>(c.panYVel)} << 24);
    XWALL x6;
    ConvertXWall(x5, x6);
    const DWORD u = x6.unit[12 / 4];
    EXPECT_EQ(static_cast<schar>((u >> 15) & 0xFF), c.panXVel);
    EXPECT_EQ(static_cast<schar>((u >> 23) & 0xFF), c.panYVel);
    // Both velocities move down one bit, to 15-22 and 23-30. All other bits started as zero, so
    // anything set outside 15-30 has leaked from a velocity.
    EXPECT_EQ(u & ~GenMask(30, 15), 0u);
  }
}

}  // namespace
