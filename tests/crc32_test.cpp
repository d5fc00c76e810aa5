// CRC32 against the published check value and against zlib's implementation, by every method
// this CPU supports, at every length and alignment where the methods change over.
#include "crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mapgen.h"

namespace {

using mapup6::Crc32Method;
using mapup6::CRC32With;
using mapup6::slong;

// Checks the CRC-32 code against zlib's crc32 over the same bytes. The fixture's tests run once
// for each of the four methods in the list at the end, and SetUp skips the methods this CPU lacks
// before their body can call them. Two plain tests follow: one compares the default entry point
// with the fastest supported method, the other feeds each result back in as the start value of the
// next piece.
class Crc32Test : public ::testing::TestWithParam<Crc32Method> {
 protected:
  void SetUp() override {
    if (!mapup6::Crc32Supported(GetParam())) GTEST_SKIP() << "not supported by this CPU";
  }
  // The length comes as size_t and is cast back to slong, so the -1 of NoBytesGiveZero wraps to a
  // huge value here and reaches CRC32With as -1 again.
  mapup6::ulong Crc(const void* data, std::size_t length) const {
    return CRC32With(GetParam(), data, static_cast<slong>(length));
  }
};

TEST_P(Crc32Test, CheckValueOfTheStandard) {
  EXPECT_EQ(Crc("123456789", 9), 0xCBF43926u);
}

TEST_P(Crc32Test, EverySingleByteMatchesZlib) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    EXPECT_EQ(Crc(&byte, 1), crc32(0, &byte, 1)) << b;
  }
}

// Every length up to a few folding blocks, at every alignment: the steps of 16 and 64 bytes
// and the tails after them.
TEST_P(Crc32Test, EveryLengthAndAlignmentMatchesZlib) {
  // The buffer must outlast the largest offset plus length, which is 520; at offset 15 the lengths
  // run from 0 to 505.
  std::vector<unsigned char> data(600);
  mapgen::FillPattern(data.data(), data.size(), 7);
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t length = 0; offset + length <= 520; ++length) {
      const unsigned char* p = data.data() + offset;
      ASSERT_EQ(Crc(p, length), crc32(0, p, static_cast<uInt>(length)))
          << "offset " << offset << ", length " << length;
    }
  }
}

TEST_P(Crc32Test, LargeBlocksMatchZlib) {
  std::vector<unsigned char> data(1 << 20);
  mapgen::FillPattern(data.data(), data.size(), 42);
  // 4095 and 65537 lie one byte off a power of two, so a tail is left over; the last length is the
  // whole buffer, and none may exceed it.
  for (std::size_t length : {4095, 65537, 971311 - 4, 1 << 20}) {
    EXPECT_EQ(Crc(data.data(), length), crc32(0, data.data(), static_cast<uInt>(length))) << length;
  }
  const std::vector<unsigned char> ones(4096, 0xFF), zeros(4096, 0);
  EXPECT_EQ(Crc(ones.data(), ones.size()), crc32(0, ones.data(), 4096));
  EXPECT_EQ(Crc(zeros.data(), zeros.size()), crc32(0, zeros.data(), 4096));
}

TEST_P(Crc32Test, NoBytesGiveZero) {
  EXPECT_EQ(Crc("", 0), 0u);
  EXPECT_EQ(Crc("abc", -1), 0u);
}

std::string MethodName(const ::testing::TestParamInfo<Crc32Method>& info) {
  // Indexed by the enumerator's value, so the order must follow the enum and a new method needs an
  // entry here. GoogleTest builds test names from these, so they must be unique and free of
  // spaces.
  static const char* const kNames[] = {"Bytewise", "Sliced", "Folded", "FoldedWide"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Methods, Crc32Test,
                         ::testing::Values(Crc32Method::kBytewise, Crc32Method::kSliced,
                                           Crc32Method::kFolded, Crc32Method::kFoldedWide),
                         MethodName);

TEST(Crc32, TheDefaultIsTheFastestSupportedMethod) {
  std::vector<unsigned char> data(1000);
  mapgen::FillPattern(data.data(), data.size(), 3);
  const Crc32Method fastest = mapup6::Crc32Fastest();
  EXPECT_TRUE(mapup6::Crc32Supported(fastest));
  // Relies on the enumerators rising with speed. If the fastest is kFoldedWide, the loop does not
  // run.
  for (Crc32Method faster = Crc32Method::kFoldedWide; faster > fastest;
       faster = static_cast<Crc32Method>(static_cast<int>(faster) - 1))
    EXPECT_FALSE(mapup6::Crc32Supported(faster));
  EXPECT_EQ(mapup6::CRC32(data.data(), 1000), CRC32With(fastest, data.data(), 1000));
  EXPECT_EQ(mapup6::CRC32(data.data(), 1000), crc32(0, data.data(), 1000));
}

// A CRC taken in pieces, as the new image's is while it is written, is that of the whole.
TEST(Crc32, ContinuingOverPiecesGivesTheWholeCrc) {
  std::vector<unsigned char> data(40000);
  mapgen::FillPattern(data.data(), data.size(), 9);
  for (std::size_t piece : {1, 7, 16, 63, 64, 255, 256, 8192, 8193}) {
    mapup6::ulong crc = 0;
    for (std::size_t at = 0; at < data.size(); at += piece) {
      // The last piece may be short: with 8193, four full pieces cover 32772 bytes and 7228
      // remain.
      const std::size_t n = std::min(piece, data.size() - at);
      crc = mapup6::CRC32Continue(crc, data.data() + at, static_cast<slong>(n));
    }
    EXPECT_EQ(crc, crc32(0, data.data(), static_cast<uInt>(data.size()))) << piece;
  }
  EXPECT_EQ(mapup6::CRC32Continue(0x12345678, data.data(), 0), 0x12345678u);
}

}  // namespace
