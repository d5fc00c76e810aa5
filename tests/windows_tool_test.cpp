// The tool on Windows: a map deeper than the classic path limit, and a map that another program
// holds open.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "support/tool.h"

namespace {

using testutil::TempDir;

bool IsVersion6(const std::string& path) {
  const testutil::Bytes b = testutil::ReadBytes(path);
  return b.size() > 5 && b[5] == 6;
}

// A folder under a user's Documents folder in a synced folder easily goes past 260
// characters: the map there converts, its backup beside it.
TEST(WindowsToolTest, AMapDeeperThanTheClassicPathLimitConverts) {
  TempDir dir;
  std::string folder = "Documents";
  while (dir.path().size() + folder.size() < 300) folder += "\\Maps of the second campaign";
  std::filesystem::create_directories(testutil::FsPath(dir / folder));
  tool::WriteMap(dir / folder + "\\E1.MAP", mapgen::WorkedExample());
  const std::string map = dir.path() + "\\" + folder + "\\E1.MAP";
  ASSERT_GT(map.size(), 300u);
  const tool::Outcome r = tool::Run(dir.path(), {map});
  EXPECT_EQ(r.out, map + " => " + map + " OK.\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(IsVersion6(map));
  EXPECT_TRUE(testutil::Exists(dir / folder + "\\E1.MA5"));
}

// Held with no sharing, the map cannot be opened; held with reading shared, as a viewer may,
// it can be read but not held for its conversion, which would keep the viewer from nothing but
// keep everyone else from changing it. Either way the error line says why before anything is
// written, and every file stays as it was.
TEST(WindowsToolTest, AMapHeldOpenByAnotherProgramIsNamedInUseAndLeftAsItWas) {
  const struct {
    DWORD share;
    std::string out;
  } cases[] = {
      {0, "E1.MAP src\\mapup6 (394): unable to open MAP file: in use by another program\n"},
      {FILE_SHARE_READ,
       "E1.MAP src\\mapup6 (394): unable to open MAP file: in use by another program\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.share);
    TempDir dir;
    tool::WriteMap(dir / "E1.MAP", mapgen::WorkedExample());
    tool::WriteMap(dir / "E2.MAP", mapgen::WorkedExample());
    const auto before = testutil::Snapshot(dir.path());
    const HANDLE held = CreateFileW(testutil::FsPath(dir / "E1.MAP").c_str(), GENERIC_READ, c.share,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const tool::Outcome r = tool::Run(dir.path(), {"*"});
    CloseHandle(held);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(testutil::Snapshot(dir.path()), before);
  }
}

// The long-path form reaches a name exactly as stored; a plain path drops a dot or a space that
// ends it.
std::wstring Exact(const std::string& path) {
  return L"\\\\?\\" + testutil::FsPath(path).make_preferred().wstring();
}

bool IsVersion6Exactly(const std::string& path) {
  const HANDLE file =
      CreateFileW(Exact(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  char head[6] = {};
  DWORD got = 0;
  ReadFile(file, head, sizeof head, &got, nullptr);
  CloseHandle(file);
  EXPECT_EQ(got, sizeof head) << path;
  return head[5] == 6;
}

// A name that ends in a dot or a space (made through the long-path form, or by another system
// on a shared disk) is never opened by its plain path, which would open the other file: it is
// skipped with its line.
TEST(WindowsToolTest, ANameEndingInADotOrASpaceIsSkippedNotTakenForAnother) {
  TempDir dir;
  tool::WriteMap(dir / "B.MAP", mapgen::WorkedExample());
  const testutil::Bytes image = mapgen::WorkedExample().Image();
  for (const char* odd : {"B.MAP.", "B.MAP "}) {
    const HANDLE file =
        CreateFileW(Exact(dir / odd).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << odd;
    DWORD written = 0;
    WriteFile(file, image.data(), static_cast<DWORD>(image.size()), &written, nullptr);
    CloseHandle(file);
  }
  const tool::Outcome r = tool::Run(dir.path(), {"*.*"});
  EXPECT_EQ(r.out,
            "B.MAP => B.MAP OK.\n"
            "B.MAP  cannot be named on this host, skipping\n"
            "B.MAP. cannot be named on this host, skipping\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(IsVersion6Exactly(dir / "B.MAP"));
  EXPECT_FALSE(IsVersion6Exactly(dir / "B.MAP."));
  EXPECT_FALSE(IsVersion6Exactly(dir / "B.MAP "));
  for (const char* odd : {"B.MAP.", "B.MAP "})  // the folder's removal cannot name them
    DeleteFileW(Exact(dir / odd).c_str());
}

}  // namespace
