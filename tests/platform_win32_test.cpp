// The Windows platform: the never-replace rename, the directory search (ordinary files only,
// drives and both separators), names whatever their case, the read-only attribute.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform.h"
#include "support/testutil.h"

namespace {

using namespace mapup6;
using testutil::Bytes;

class PlatformTest : public ::testing::Test {
 protected:
  std::string Win(const std::string& name) const {  // the file's path with backslashes
    return std::filesystem::path(dir_ / name).make_preferred().string();
  }
  std::vector<std::string> Search(const std::string& pattern) {
    std::vector<std::string> names;
    find_t f;
    for (int r = platFindFirst(pattern.c_str(), &f); r == kFindOk; r = platFindNext(&f))
      names.push_back(f.name);
    platFindClose(&f);
    return names;
  }
  testutil::TempDir dir_;
};

TEST_F(PlatformTest, RenameNeverReplaces) {
  const std::string from = dir_ / "M.MAP", to = dir_ / "M.MA5";
  testutil::WriteBytes(from, Bytes{1});
  testutil::WriteBytes(to, Bytes{2});
  EXPECT_EQ(platRenameNoReplace(from.c_str(), to.c_str()), RenameResult::kTargetExists);
  EXPECT_EQ(testutil::ReadBytes(from), Bytes{1});
  EXPECT_EQ(testutil::ReadBytes(to), Bytes{2});
  std::filesystem::remove(to);
  EXPECT_EQ(platRenameNoReplace(from.c_str(), to.c_str()), RenameResult::kDone);
  EXPECT_EQ(testutil::ReadBytes(to), Bytes{1});
  EXPECT_FALSE(testutil::Exists(from));
  const std::string fresh = dir_ / "N.MAP";
  EXPECT_EQ(platRenameNoReplace(from.c_str(), fresh.c_str()), RenameResult::kFailed);  // gone
  EXPECT_EQ(platRenameNoReplace(to.c_str(), to.c_str()), RenameResult::kTargetExists);
  const std::string otherCase = dir_ / "m.ma5";
  EXPECT_EQ(platRenameNoReplace(to.c_str(), otherCase.c_str()), RenameResult::kTargetExists);
}

TEST_F(PlatformTest, SearchFindsOrdinaryFilesInNameOrderWithEitherSeparator) {
  for (const char* name : {"b.map", "A.MAP", "HIDDEN.MAP", "SYSTEM.MAP", "C.TXT"})
    testutil::WriteBytes(dir_ / name, Bytes{1});
  SetFileAttributesA(Win("HIDDEN.MAP").c_str(), FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesA(Win("SYSTEM.MAP").c_str(), FILE_ATTRIBUTE_SYSTEM);
  std::filesystem::create_directory(dir_ / "DIR.MAP");
  const std::vector<std::string> expected = {"A.MAP", "b.map"};
  EXPECT_EQ(Search(Win("*.map")), expected);
  EXPECT_EQ(Search(dir_ / "*.MAP"), expected);
  EXPECT_EQ(Search(Win("?.Map")), expected);
  EXPECT_TRUE(Search(Win("*.ma5")).empty());
}

TEST_F(PlatformTest, ADrivePrefixSearchesThatDrivesCurrentFolder) {
  testutil::WriteBytes(dir_ / "E1M1.MAP", Bytes{1});
  const std::string drive = Win("").substr(0, 2);  // "C:"
  ASSERT_EQ(drive[1], ':');
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  const std::vector<std::string> found = Search(drive + "*.map");
  const int h = platOpenRead((drive + "e1m1.map").c_str());
  std::filesystem::current_path(before);
  EXPECT_EQ(found, std::vector<std::string>{"E1M1.MAP"});
  ASSERT_NE(h, -1);
  platClose(h);
}

TEST_F(PlatformTest, FilesOpenWhateverTheCaseOfTheirNames) {
  testutil::WriteBytes(dir_ / "Level1.Map", Bytes{7, 8, 9});
  const int h = platOpenRead(Win("LEVEL1.MAP").c_str());
  ASSERT_NE(h, -1);
  EXPECT_EQ(platFileLength(h), 3);
  mapup6::BYTE buf[3] = {};
  EXPECT_EQ(platRead(h, buf, 3), 3);
  EXPECT_EQ(buf[2], 9);
  EXPECT_TRUE(platClose(h));
  EXPECT_TRUE(platExists(Win("level1.map").c_str()));
  EXPECT_EQ(platCreateNew(Win("LEVEL1.map").c_str()), -1);  // it exists, in another case
}

TEST_F(PlatformTest, CopyModeCarriesTheReadOnlyAttribute) {
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly);
    const std::string model = Win(readOnly ? "RO.MAP" : "RW.MAP");
    const std::string copy = Win(readOnly ? "RO.NEW" : "RW.NEW");
    testutil::WriteBytes(model, Bytes{1});
    if (readOnly) SetFileAttributesA(model.c_str(), FILE_ATTRIBUTE_READONLY);
    const int h = platCreateNew(copy.c_str());
    ASSERT_NE(h, -1);
    EXPECT_EQ(platWrite(h, "x", 1), 1);
    EXPECT_TRUE(platCopyMode(model.c_str(), h));
    EXPECT_TRUE(platClose(h));
    const ::DWORD attributes = GetFileAttributesA(copy.c_str());
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, readOnly);
    SetFileAttributesA(model.c_str(), FILE_ATTRIBUTE_NORMAL);  // so the folder can go
    SetFileAttributesA(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(PlatformTest, MemoryReportHasTheHostsFigures) {
  DPMI_MEMINFO info;
  platGetMemInfo(&info);
  EXPECT_GT(info.TotalPhysicalPages, 0u);
  EXPECT_LE(info.NumFreePages, info.TotalPhysicalPages);
  EXPECT_EQ(info.LinearAddrPages, 0xFFFFFFFFu);
}

}  // namespace
