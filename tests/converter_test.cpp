// The converter reads the rest of a map where it converts it: at once for a small map, on its
// thread for a large one, with the same result either way.
#include "converter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mapgen.h"
#include "platform.h"
#include "support/testutil.h"

namespace {

using namespace mapup6;
using testutil::Bytes;

struct Case {
  const char* name;
  bool onThread;
  bool readable;  // false: the handle is open for writing only, and every read of it fails
};

const Case kCases[] = {
    {"at once", false, true},
    {"on the thread", true, true},
    {"at once, unreadable", false, false},
    {"on the thread, unreadable", true, false},
};

TEST(ConverterTest, TheRestOfAMapIsReadWhereItIsConvertedAndAFailedReadConvertsNothing) {
  const Bytes v5 = mapgen::MaximalMap().Image();
  Bytes whole = v5;
  MapImage expected;
  ASSERT_EQ(ConvertImage(whole.data(), static_cast<slong>(whole.size()), expected),
            Conversion::kConverted);
  testutil::TempDir dir;
  const std::string path = dir / "M.MAP";
  testutil::WriteBytes(path, v5);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    cvtHandOverFrom(c.onThread ? 0 : kLargestMap5 + 1);
    const std::string unreadable = dir / (std::string(c.name) + ".MU~");
    const int handle = c.readable ? platOpenRead(path.c_str()) : platCreateNew(unreadable.c_str());
    ASSERT_NE(handle, -1);
    // The header is in hand and the file read up to its end, as the driver leaves them.
    MapImage in;
    ASSERT_TRUE(in.Reserve(kLargestMap5));
    in.length = sizeof(HEADER5);
    if (c.readable) {
      ASSERT_EQ(platRead(handle, in.bytes.get(), in.length), in.length);
    } else {
      std::memcpy(in.bytes.get(), v5.data(), sizeof(HEADER5));
    }
    MapImage out;
    cvtStart(in, {handle, static_cast<long>(v5.size() - sizeof(HEADER5))}, out);
    const ConvertedMap converted = cvtFinish();
    EXPECT_TRUE(platClose(handle)) << "the handle is the caller's to close";
    EXPECT_EQ(converted.unread, !c.readable);
    if (c.readable) {
      EXPECT_EQ(converted.result, Conversion::kConverted);
      EXPECT_EQ(in.length, static_cast<slong>(v5.size()));
      EXPECT_EQ(Bytes(out.bytes.get(), out.bytes.get() + out.length),
                Bytes(expected.bytes.get(), expected.bytes.get() + expected.length));
    } else {
      EXPECT_EQ(converted.result, Conversion::kRefused);
      EXPECT_EQ(converted.error.module, nullptr) << "a read that fails is no conversion's error";
      EXPECT_EQ(out.length, 0) << "nothing is converted";
    }
  }
  cvtHandOverFrom(0);  // as every in-process test has it
}

}  // namespace
