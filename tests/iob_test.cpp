// IOBuffer at its bounds, observed through an error handler that returns.
#include "iob.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "error.h"
#include "support/errorcapture.h"

namespace {

using namespace mapup6;

using errorcapture::raised;

class IOBufferTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each TEST_F, but the table below runs inside a single one,
  // so its loop has to call Reset() itself before each case.
  errorcapture::CaptureErrors capture_;
};

enum class Op { kRead, kWrite, kSkip };

struct Case {
  const char* name;
  Op op;
  slong blockSize;
  // Must not exceed blockSize: the setup read would then raise an error of its own and spoil the
  // count expected of the operation.
  slong consumedFirst;  // bytes read before the operation under test
  slong size;
  bool overruns;
  // Compared, like description, only when overruns is true; the cases that fit leave it 0.
  slong line;
  const char* description;
};

// With 8 bytes and 4 consumed, 4 remain, so a read of 6 runs two past the end. The negative sizes
// are there because a bare size > remain test would let them through.
const Case kCases[] = {
    {"read all that remains", Op::kRead, 8, 3, 5, false, 0, ""},
    {"read one past the end", Op::kRead, 8, 8, 1, true, 14,
     "Read buffer overflow (the map ends before its records do)"},
    {"read two past the middle", Op::kRead, 8, 4, 6, true, 14,
     "Read buffer overflow (the map ends before its records do)"},
    {"read nothing at the end", Op::kRead, 8, 8, 0, false, 0, ""},
    {"read a negative size", Op::kRead, 8, 2, -1, true, 14,
     "Read buffer overflow (the map ends before its records do)"},
    {"write up to the last byte", Op::kWrite, 8, 7, 1, false, 0, ""},
    {"write one past the end", Op::kWrite, 8, 7, 2, true, 26, "Write buffer overflow"},
    {"write a negative size", Op::kWrite, 8, 0, -4, true, 26, "Write buffer overflow"},
    {"skip to the end", Op::kSkip, 8, 0, 8, false, 0, ""},
    {"skip past the end", Op::kSkip, 8, 1, 8, true, 37, "Skip overflow"},
    {"empty block, size 0", Op::kRead, 0, 0, 0, false, 0, ""},
    {"empty block, size 1", Op::kWrite, 0, 0, 1, true, 26, "Write buffer overflow"},
};

TEST_F(IOBufferTest, OperationsAtTheBounds) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    capture_.Reset();
    // Larger than any blockSize in the table, so a write that wrongly ran past the block's end
    // would land in this array and show up against original.
    std::array<BYTE, 16> block;
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<BYTE>(0xA0 + i);
    const auto original = block;
    IOBuffer iob(block.data(), c.blockSize);
    std::array<BYTE, 16> sink{};
    iob.Read(sink.data(), c.consumedFirst);
    std::array<BYTE, 16> dest;
    // 0xEE lies outside the block's 0xA0 to 0xAF, so even one byte copied by a refused read is
    // noticed.
    dest.fill(0xEE);
    const std::array<BYTE, 16> source = {1, 2, 3, 4, 5, 6, 7, 8};
    // Taken after the setup read, so that the checks measure the tested operation alone.
    BYTE* const before = iob.p;
    const slong remainBefore = iob.remain;
    switch (c.op) {
      case Op::kRead:
        iob.Read(dest.data(), c.size);
        break;
      case Op::kWrite:
        iob.Write(source.data(), c.size);
        break;
      case Op::kSkip:
        iob.Skip(c.size);
        break;
    }
    // A refused operation is all or nothing: neither the position nor a byte on either side
    // changes, not even for the part that would have fitted.
    if (c.overruns) {
      EXPECT_EQ(raised.count, 1);
      EXPECT_EQ(raised.module, "src\\iob");
      EXPECT_EQ(raised.line, c.line);
      EXPECT_EQ(raised.description, c.description);
      EXPECT_EQ(iob.p, before);
      EXPECT_EQ(iob.remain, remainBefore);
      EXPECT_TRUE(std::all_of(dest.begin(), dest.end(), [](BYTE b) { return b == 0xEE; }));
      EXPECT_EQ(block, original);
    } else {
      EXPECT_EQ(raised.count, 0);
      EXPECT_EQ(iob.p, before + c.size);
      EXPECT_EQ(iob.remain, remainBefore - c.size);
      if (c.op == Op::kRead) {
        EXPECT_EQ(0, std::memcmp(dest.data(), original.data() + c.consumedFirst, c.size));
      } else if (c.op == Op::kWrite) {
        EXPECT_EQ(0, std::memcmp(block.data() + c.consumedFirst, source.data(), c.size));
      }
    }
  }
}

TEST_F(IOBufferTest, ASecondOverrunIsNotReportedAndHasNoEffect) {
  BYTE block[4] = {1, 2, 3, 4};
  IOBuffer iob(block, 4);
  BYTE dest[8] = {};
  iob.Read(dest, 5);
  iob.Read(dest, 5);
  // There is no Reset() between the two reads, so a second report would make this 2.
  EXPECT_EQ(raised.count, 1);
  EXPECT_EQ(iob.remain, 4);
  // The refused reads consumed nothing, so exactly 4 bytes still fit, and the buffer stays usable
  // after an error.
  iob.Read(dest, 4);
  EXPECT_EQ(dest[3], 4);
}

}  // namespace
