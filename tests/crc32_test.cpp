// CRC32 against the published check value and against zlib's implementation.
#include "crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "mapgen.h"

namespace {

using mapup6::CRC32;

TEST(Crc32Test, CheckValueOfTheStandard) {
  EXPECT_EQ(CRC32("123456789", 9), 0xCBF43926u);
}

TEST(Crc32Test, EverySingleByteMatchesZlib) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    EXPECT_EQ(CRC32(&byte, 1), crc32(0, &byte, 1)) << b;
  }
}

TEST(Crc32Test, BlocksOfManyLengthsMatchZlib) {
  std::vector<unsigned char> data(1 << 20);
  mapgen::FillPattern(data.data(), data.size(), 42);
  for (std::size_t length : {2, 3, 7, 8, 9, 15, 16, 17, 255, 256, 4095, 65537, 1 << 20}) {
    const auto expected = crc32(0, data.data(), static_cast<uInt>(length));
    EXPECT_EQ(CRC32(data.data(), static_cast<mapup6::slong>(length)), expected) << length;
  }
}

TEST(Crc32Test, EmptyBlockGivesZero) {
  EXPECT_EQ(CRC32("", 0), 0u);
}

}  // namespace
