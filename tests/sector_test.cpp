// Sector records: every byte and bit lands where the layout tables put it.
#include <gtest/gtest.h>

#include <cstring>

#include "mapfile.h"
#include "support/recordwalk.h"

namespace {

using namespace mapup6;
using recordwalk::BitRow;
using recordwalk::ByteRow;

// Checks how sector records and their bit-packed extensions convert from the older layout to the
// newer one, and then the pass that renumbers slide sectors. Plain fields are listed with source
// offset, destination offset and length, and a shared walker runs those rows through
// ConvertSector; bit fields go through ConvertXSector in the same way. Slopes and stats change in
// value, so they stay out of the byte rows and have tests of their own. The last test works on the
// global sector array and gSectorsFilled, the others on local records.
TEST(SectorTest, EveryByteLandsAtItsNewOffset) {
  const std::vector<ByteRow> rows = {
      {"wallptr", 0, 0, 2},         {"wallnum", 2, 2, 2},           {"ceilingz", 4, 12, 4},
      {"floorz", 8, 16, 4},         {"ceilingpicnum", 16, 4, 2},    {"ceilingshade", 20, 20, 1},
      {"ceilingpal", 21, 28, 1},    {"ceilingxpanning", 22, 22, 1}, {"ceilingypanning", 23, 24, 1},
      {"floorpicnum", 24, 6, 2},    {"floorshade", 28, 21, 1},      {"floorpal", 29, 29, 1},
      {"floorxpanning", 30, 23, 1}, {"floorypanning", 31, 25, 1},   {"visibility", 32, 30, 1},
      {"type", 34, 31, 2},          {"hitag", 36, 33, 2},           {"extra", 38, 35, 2},
  };
  const std::set<int> filler = {33};
  // With the rows and the filler, these offsets account for source bytes 0 to 39 without overlap.
  // The slope words start at 18 and 26.
  const std::set<int> stats_and_slopes = {12, 13, 14, 15, 18, 19, 26, 27};
  recordwalk::ExpectByteWalk<SECTOR5, SECTOR>(rows, filler, stats_and_slopes, ConvertSector);
}

TEST(SectorTest, SlopesAreScaledBy32AndWrapTo16Bits) {
  struct Case {
    sshort slope5;
    sshort slope6;
  };
  // Only the low 16 bits survive the scaling: 1023 gives 32736, which still fits, 1024 gives 32768
  // and reads back as -32768, and 2048 gives 65536, leaving 0. 0x7FFF becomes 0xFFFE0, whose low
  // half 0xFFE0 is -32.
  const Case cases[] = {
      {1, 32},   {-1, -32},  {1023, 32736}, {-1024, -32768}, {1024, -32768},
      {2048, 0}, {-2048, 0}, {0, 0},        {0x7FFF, -32},
  };
  for (const Case& c : cases) {
    SECTOR5 s5{};
    s5.ceilingslope = c.slope5;
    // The floor gets the opposite slope, so swapped planes show up: for 1 the ceiling must be 32
    // and the floor -32.
    s5.floorslope = static_cast<sshort>(-c.slope5);
    SECTOR s6;
    ConvertSector(s5, s6);
    EXPECT_EQ(s6.ceilingslope, c.slope6) << c.slope5;
    // The cast to ushort keeps the shift off a negative number; the outer cast restores the sign.
    EXPECT_EQ(s6.floorslope, static_cast<sshort>(static_cast<ushort>(-c.slope5) << 5)) << c.slope5;
  }
}

TEST(SectorTest, FlatSlopeClearsOnlyTheSlopedFlagOfItsOwnStat) {
  struct Case {
    uchar stat5;
    sshort slope5;
    ushort stat6;
  };
  // 253 is 255 without bit 1. A slope of 2048 counts as flat because it scales to 0 in 16 bits, so
  // the flag follows the converted slope. The row with 253 and slope 1 shows that a slope does not
  // set a flag that was clear.
  const Case cases[] = {
      {255, 0, 253}, {255, 1, 255}, {255, 2048, 253}, {255, -2048, 253},
      {253, 0, 253}, {253, 1, 253}, {2, 0, 0},        {2, -1, 2},
  };
  for (const Case& c : cases) {
    SECTOR5 ceiling{};
    ceiling.ceilingstat = c.stat5;
    ceiling.ceilingslope = c.slope5;
    ceiling.floorstat = 255;
    ceiling.floorslope = 5;  // the floor keeps its flag whatever the ceiling does
    SECTOR s6;
    ConvertSector(ceiling, s6);
    EXPECT_EQ(s6.ceilingstat, c.stat6) << int(c.stat5) << " slope " << c.slope5;
    EXPECT_EQ(s6.floorstat, 255);

    SECTOR5 floor{};
    floor.floorstat = c.stat5;
    floor.floorslope = c.slope5;
    floor.ceilingstat = 255;
    // Now the ceiling is the fixed side and is flat, so its 255 must become 253 in each case,
    // whatever the floor holds.
    floor.ceilingslope = 0;
    ConvertSector(floor, s6);
    EXPECT_EQ(s6.floorstat, c.stat6) << int(c.stat5) << " slope " << c.slope5;
    EXPECT_EQ(s6.ceilingstat, 253);
  }
}

TEST(SectorTest, ExtensionBitsMoveAsTheTablesSay) {
  // Destination unit: bits, then source unit: bits, from the conversion table.
  const std::vector<BitRow> rows = {
      {"reference", 0, 0, 13, 0, 0, 13},
      {"state", 0, 14, 14, 0, 14, 14},
      {"data", 4, 0, 15, 4, 0, 15},
      {"txID", 4, 16, 25, 4, 16, 25},
      {"rxID", 8, 0, 9, 8, 0, 9},
      {"command", 8, 10, 17, 8, 10, 17},
      {"triggerOn", 8, 18, 18, 8, 18, 18},
      {"triggerOff", 8, 19, 19, 8, 19, 19},
      {"busyTime", 8, 20, 31, 8, 20, 31},
      {"waitTime", 12, 0, 11, 12, 0, 11},
      {"restState", 12, 12, 12, 12, 12, 12},
      {"interruptable", 12, 13, 13, 52, 0, 0},
      {"amplitude", 12, 14, 21, 12, 14, 21},
      {"freq", 12, 22, 29, 12, 22, 29},
      {"phase", 16, 0, 7, 16, 4, 11},
      {"wave", 16, 8, 11, 16, 0, 3},
      {"shadeAlways", 16, 12, 12, 12, 13, 13},
      {"shadeFloor", 16, 13, 13, 16, 12, 12},
      {"shadeCeiling", 16, 14, 14, 16, 13, 13},
      {"shadeWalls", 16, 15, 15, 16, 14, 14},
      {"shade", 16, 16, 23, 16, 15, 22},
      {"panAlways", 16, 24, 24, 16, 23, 23},
      {"panFloor", 16, 25, 25, 16, 24, 24},
      {"panCeiling", 16, 26, 26, 16, 25, 25},
      {"drag", 16, 27, 27, 16, 26, 26},
      {"underwater", 16, 28, 28, 16, 27, 27},
      {"depth", 16, 29, 30, 16, 28, 29},
      {"panVel", 20, 0, 7, 20, 0, 7},
      {"panAngle", 20, 8, 18, 20, 8, 18},
      {"wind", 20, 19, 19, 20, 19, 19},
      {"decoupled", 20, 20, 20, 20, 20, 20},
      {"triggerOnce", 20, 21, 21, 20, 21, 21},
      {"isTriggered", 20, 22, 22, 20, 22, 22},
      {"key", 20, 23, 25, 20, 23, 25},
      {"triggerPush", 20, 26, 26, 20, 26, 26},
      {"triggerImpact", 20, 27, 27, 20, 27, 27},
      {"triggerExplode", 20, 28, 28, 20, 28, 28},
      {"triggerEnter", 20, 29, 29, 20, 29, 29},
      {"triggerExit", 20, 30, 30, 20, 30, 30},
      {"triggerWPush", 20, 31, 31, 20, 31, 31},
      {"triggerReserved1", 24, 0, 0, 24, 0, 0},
      {"triggerReserved2", 24, 1, 1, 24, 1, 1},
      {"offCeilZ", 28, 0, 31, 28, 0, 31},
      {"onCeilZ", 32, 0, 31, 32, 0, 31},
      {"offFloorZ", 36, 0, 31, 36, 0, 31},
      {"onFloorZ", 40, 0, 31, 40, 0, 31},
      {"marker0", 44, 0, 15, 44, 0, 15},
      {"marker1", 44, 16, 31, 44, 16, 31},
  };
  // Most fields keep their place. Phase and wave trade order in unit 16, and interruptable comes
  // from unit 52 into bit 13 of unit 12, where the source keeps shadeAlways. That flag moves to
  // unit 16, so the fields from shadeFloor to depth each land one bit higher.
  recordwalk::ExpectBitWalk<XSECTOR5, XSECTOR>(rows, ConvertXSector);
}

TEST(SectorTest, SignedExtensionFieldsKeepTheirValues) {
  XSECTOR5 x5{};
  x5.unit[16 / 4] = 0xFFu << 15;  // shade -1, alone in its unit
  x5.unit[44 / 4] = 0x8000FFFFu;  // marker0 -1, marker1 -32768
  XSECTOR x6;
  ConvertXSector(x5, x6);
  EXPECT_EQ(static_cast<schar>((x6.unit[16 / 4] >> 16) & 0xFF), -1);
  // The shade moves from bits 15-22 to 16-23. A sign-extending move would also set bits 24-31,
  // which this catches.
  EXPECT_EQ(x6.unit[16 / 4] & ~(0xFFu << 16), 0u);
  EXPECT_EQ(static_cast<sshort>(x6.unit[44 / 4] & 0xFFFF), -1);
  EXPECT_EQ(static_cast<sshort>(x6.unit[44 / 4] >> 16), -32768);
}

TEST(SectorTest, SlideSectorsAreRenumberedOverTheWholeTable) {
  struct Case {
    ushort before;
    ushort after;
  };
  // Only 616 changes; its neighbours, the target 614 itself and both ends of the 16-bit range must
  // stay.
  const Case cases[] = {{616, 614}, {614, 614}, {615, 615}, {617, 617}, {0, 0}, {0xFFFF, 0xFFFF}};
  gSectorsFilled = kMaxSectors;  // as a map of every sector leaves it
  for (const Case& c : cases) {
    sector[0].type = c.before;
    sector[kMaxSectors - 1].type = c.before;  // beyond a later map's count, still walked
    sector[7].hitag = 1234;
    FixSlideSectors();
    EXPECT_EQ(sector[0].type, c.after) << c.before;
    EXPECT_EQ(sector[kMaxSectors - 1].type, c.after) << c.before;
    EXPECT_EQ(sector[7].hitag, 1234);
  }
}

}  // namespace
