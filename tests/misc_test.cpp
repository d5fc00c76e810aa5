// FileLoad and FileSave (RandShort's sequence starts a process: see debug_test).
#include "misc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/testutil.h"

namespace {

using namespace mapup6;
using testutil::Bytes;

TEST(MiscTest, FileLoadReadsExactlyTheAskedSize) {
  testutil::TempDir dir;
  const Bytes content = {1, 2, 3, 4, 5, 6};
  testutil::WriteBytes(dir / "six", content);

  BYTE buffer[8];
  // 0xEE occurs nowhere in the content, so a byte that still holds it was not written by the load.
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(FileLoad((dir / "six").c_str(), buffer, 4), 1);  // longer file: first bytes
  EXPECT_EQ(0, std::memcmp(buffer, content.data(), 4));
  EXPECT_EQ(buffer[4], 0xEE);

  std::memset(buffer, 0xEE, sizeof buffer);
  // A result of 0 does not mean an untouched buffer: the six bytes read stay in it.
  EXPECT_EQ(FileLoad((dir / "six").c_str(), buffer, 8), 0);  // shorter file: what was there
  EXPECT_EQ(0, std::memcmp(buffer, content.data(), 6));

  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(FileLoad((dir / "missing").c_str(), buffer, 4), 0);
  EXPECT_EQ(buffer[0], 0xEE);
}

TEST(MiscTest, FileSaveReplacesTheWholeContents) {
  testutil::TempDir dir;
  // Longer than the new data, so that a save without truncation would leave 97 old bytes behind
  // and fail the comparison.
  testutil::WriteBytes(dir / "f", Bytes(100, 7));
  const BYTE data[3] = {9, 8, 7};
  EXPECT_EQ(FileSave((dir / "f").c_str(), data, 3), 1);
  EXPECT_EQ(testutil::ReadBytes(dir / "f"), (Bytes{9, 8, 7}));
  // A missing folder is not created: the save reports 0.
  EXPECT_EQ(FileSave((dir / "no-such-dir/f").c_str(), data, 3), 0);
}

TEST(MiscTest, BackslashPathsNameTheSameFile) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir / "a", Bytes{5});
  // Only the last separator is a backslash; taken literally on a POSIX host, it would be part of a
  // file name that does not exist.
  std::string dos = dir.path() + "\\a";
  BYTE b = 0;
  EXPECT_EQ(FileLoad(dos.c_str(), &b, 1), 1);
  EXPECT_EQ(b, 5);
}

}  // namespace
