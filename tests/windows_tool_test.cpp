// The tool on Windows: a map deeper than the classic path limit, a map that another program
// holds open, and folders that are links or that another folder replaced.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "support/batch.h"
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
  // E2.MAP comes after it: the last line says it was left as it was.
  const std::string inUse =
      "E1.MAP src\\mapup6 (394): unable to open MAP file: in use by another program\n" +
      tool::kStopped + "\n";
  const struct {
    DWORD share;
    std::string out;
  } cases[] = {
      {0, inUse},
      {FILE_SHARE_READ, inUse},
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

// `mapup6 *.* > conversion.log` in the maps' folder: the log, which the shell holds open for
// writing and which sorts before the maps, is only looked at and skipped.
TEST(WindowsToolTest, AFileAnotherProgramWritesIsSkippedNotInTheWay) {
  TempDir dir;
  tool::WriteMap(dir / "E1.MAP", mapgen::WorkedExample());
  const HANDLE log =
      CreateFileW(testutil::FsPath(dir / "CONVERSION.LOG").c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(log, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(log, "Vorhal Map 6 Converter\r\n", 24, &written, nullptr);
  const tool::Outcome r = tool::Run(dir.path(), {"*.*"});
  CloseHandle(log);
  EXPECT_EQ(r.out, "CONVERSION.LOG not expected format, skipping\nE1.MAP => E1.MAP OK.\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(IsVersion6(dir / "E1.MAP"));
}

bool ReadOnly(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(testutil::FsPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void MakeReadOnly(const std::string& path) {
  SetFileAttributesW(testutil::FsPath(path).c_str(), FILE_ATTRIBUTE_READONLY);
}

// Read-only maps (a checkout, a copy from a disc or a zip) convert, keeping the attribute on
// the map and on its backup; what an interrupted run left of them, read-only too, a second run
// removes or finishes. Run as a user whom the attribute refuses (the suite runs this again so
// under Wine; as root Wine lets everything through).
TEST(WindowsToolTest, ReadOnlyMapsConvertAndTheirLeftoversAreFinished) {
  TempDir dir;
  const testutil::Bytes v5 = mapgen::WorkedExample().Image();
  const testutil::Bytes v6 = batch::Converted(v5);
  for (const char* name : {"A.MAP", "B.MAP", "C.MAP"}) {
    testutil::WriteBytes(dir / name, v5);
    MakeReadOnly(dir / name);
  }
  // B as a run killed while its new file was written left it; C as one killed between its
  // renames: its original the backup, its whole new map the temporary file.
  testutil::WriteBytes(dir / "B.MU~", testutil::Bytes(v6.begin(), v6.begin() + 20));
  MakeReadOnly(dir / "B.MU~");
  std::filesystem::rename(testutil::FsPath(dir / "C.MAP"), testutil::FsPath(dir / "C.MA5"));
  testutil::WriteBytes(dir / "C.MU~", v6);
  MakeReadOnly(dir / "C.MU~");
  const tool::Outcome r = tool::Run(dir.path(), {"*.MAP"});
  EXPECT_EQ(r.out,
            "B.MU~ left by an interrupted run\n"
            "A.MAP => A.MAP OK.\n"
            "B.MAP => B.MAP OK.\n"
            "C.MAP => C.MAP OK. (finished from C.MU~, left by an interrupted run)\n");
  EXPECT_EQ(r.exitCode, 0);
  for (const char* map : {"A", "B", "C"}) {
    SCOPED_TRACE(map);
    const std::string name = map;
    EXPECT_EQ(testutil::ReadBytes(dir / (name + ".MAP")), v6);
    EXPECT_EQ(testutil::ReadBytes(dir / (name + ".MA5")), v5);
    EXPECT_FALSE(testutil::Exists(dir / (name + ".MU~")));
    EXPECT_TRUE(ReadOnly(dir / (name + ".MAP")));
    EXPECT_TRUE(ReadOnly(dir / (name + ".MA5")));
  }
  for (const auto& [name, bytes] : testutil::Snapshot(dir.path()))  // for the folder's removal
    SetFileAttributesW(testutil::FsPath(dir / name).c_str(), FILE_ATTRIBUTE_NORMAL);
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

// The short name the system gives a long one, as `dir /x` shows it.
std::string ShortNameOf(const std::string& path) {
  wchar_t shortPath[MAX_PATH];
  const DWORD n = GetShortPathNameW(testutil::FsPath(path).c_str(), shortPath, MAX_PATH);
  return testutil::ToolPath(std::filesystem::path(std::wstring(shortPath, n)).filename());
}

// A batch file's %~s names and what a user copies from `dir /x`: a map named by its 8.3
// short name, or found by a pattern that only its short name matches, converts under its long
// name, with its backup and its line in that name. A pattern that matches no name stays so.
TEST(WindowsToolTest, AMapNamedOrFoundByItsShortNameConvertsUnderItsLongName) {
  TempDir probe;
  tool::WriteMap(probe / "Level One Final.map", mapgen::WorkedExample());
  const std::string shortName = ShortNameOf(probe / "Level One Final.map");
  ASSERT_NE(shortName, "Level One Final.map") << "no short names on this file system";
  std::string pattern = shortName;
  pattern[pattern.find('.') - 1] = '?';  // LEVE~Z1?.MAP: no long name matches it
  const struct {
    std::string arg;
    std::string out;
  } cases[] = {
      {shortName, "Level One Final.map => Level One Final.map OK.\n"},
      {pattern, "Level One Final.map => Level One Final.map OK.\n"},
      {"sub\\" + shortName, "sub\\Level One Final.map => sub\\Level One Final.map OK.\n"},
      {"LEVEL~?.MAP", "LEVEL~?.MAP not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    TempDir dir;
    const std::string folder = c.arg.starts_with("sub\\") ? "sub\\" : "";
    std::filesystem::create_directories(testutil::FsPath(dir / folder));
    tool::WriteMap(dir / (folder + "Level One Final.map"), mapgen::WorkedExample());
    ASSERT_EQ(ShortNameOf(dir / (folder + "Level One Final.map")), shortName);
    const tool::Outcome r = tool::Run(dir.path(), {c.arg});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, 0);
    const bool found = c.out.ends_with("OK.\n");
    EXPECT_EQ(IsVersion6(dir / (folder + "Level One Final.map")), found);
    EXPECT_EQ(testutil::Exists(dir / (folder + "Level One Final.MA5")), found);
  }
}

// A folder named that is a link (a junction; under Wine a link of its host's, which it shows as
// a reparse point) is never followed: it is named and skipped, and the maps it leads to stay as
// they were. Below a folder searched with -r, such a link is passed over.
TEST(WindowsToolTest, AFolderThatIsALinkIsNeverFollowed) {
  const struct {
    std::vector<std::string> args;
    std::string out;
    int exitCode;
  } cases[] = {
      {{"maps"}, "maps\\ is a link to a folder, which is never followed: skipped\n", 1},
      {{"maps\\"}, "maps\\ is a link to a folder, which is never followed: skipped\n", 1},
      {{"-r", "top"}, "top\\A.MAP => top\\A.MAP OK.\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    TempDir dir;
    for (const char* folder : {"other", "top"})
      std::filesystem::create_directory(testutil::FsPath(dir / folder));
    tool::WriteMap(dir / "other/O.MAP", mapgen::WorkedExample());
    tool::WriteMap(dir / "top/A.MAP", mapgen::WorkedExample());
    const testutil::FolderLink maps(dir.path(), "maps", "other");
    const testutil::FolderLink below(dir / "top", "other", "../other");
    if (!maps.made() || !below.made()) GTEST_SKIP() << "no link to a folder can be made here";
    const tool::Outcome r = tool::Run(dir.path(), c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_FALSE(IsVersion6(dir / "other/O.MAP"));
    EXPECT_FALSE(testutil::Exists(dir / "other/O.MA5"));
  }
}

// Between the search of a folder and the conversion of its maps, the folder is renamed away and
// another put under its name: the run, waiting meanwhile for the lock of the next folder it
// searches (which another run holds), finds another folder there at the conversion. It names
// it and skips it, converting nothing in either; the other folder's maps convert.
TEST(WindowsToolTest, AFolderReplacedBetweenItsSearchAndItsConversionIsSkipped) {
  TempDir dir;
  for (const char* folder : {"a", "b"})
    std::filesystem::create_directory(testutil::FsPath(dir / folder));
  tool::WriteMap(dir / "a/A.MAP", mapgen::WorkedExample());
  tool::WriteMap(dir / "b/B.MAP", mapgen::WorkedExample());
  mapup6::FolderLock held;  // another run's
  ASSERT_EQ(mapup6::platLockFolder((dir / "b/").c_str(), false, held), mapup6::LockResult::kLocked);
  std::promise<void> waits;
  std::atomic<bool> told = false;
  testutil::RunOptions options;
  options.onOutput = [&](const std::string& out) {
    if (out.find("waiting for another mapup6 run in b\\") != std::string::npos &&
        !told.exchange(true))
      waits.set_value();
  };
  tool::Outcome r;
  std::thread run([&] {
    r = tool::Run(dir.path(), {"a", "b"}, options);
    if (!told.exchange(true)) waits.set_value();
  });
  waits.get_future().wait();
  std::filesystem::rename(testutil::FsPath(dir / "a"), testutil::FsPath(dir / "old"));
  std::filesystem::create_directory(testutil::FsPath(dir / "a"));
  tool::WriteMap(dir / "a/A.MAP", mapgen::WorkedExample());
  mapup6::platUnlockFolder(held);
  run.join();
  EXPECT_EQ(r.out,
            "waiting for another mapup6 run in b\\\n"
            "a\\ changed while it was searched (another folder is under its name now): skipped\n"
            "b\\B.MAP => b\\B.MAP OK.\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(IsVersion6(dir / "a/A.MAP"));
  EXPECT_FALSE(IsVersion6(dir / "old/A.MAP"));
  EXPECT_TRUE(IsVersion6(dir / "b/B.MAP"));
}

// A folder typed in quotes with its last separator, `mapup6 "C:\My Maps\"`, reaches the tool as
// `C:\My Maps"`: the runtime reads the backslash before the quote as a quote. The tool takes it
// for the folder typed, as the command line gives it.
TEST(WindowsToolTest, AQuotedFolderEndingInItsSeparatorIsThatFolder) {
  TempDir dir;
  std::string absolute = dir.path();
  std::replace(absolute.begin(), absolute.end(), '/', '\\');
  const struct {
    std::string typed;
    std::string out;
  } cases[] = {
      {"\"My Maps\\\"", "My Maps\\A.MAP => My Maps\\A.MAP OK.\n"},
      {"\"" + absolute + "\\My Maps\\\"",
       absolute + "\\My Maps\\A.MAP => " + absolute + "\\My Maps\\A.MAP OK.\n"},
      {"\"No Maps\\\"", "No Maps\\*.MAP not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    for (const char* folder : {"My Maps", "No Maps"})
      std::filesystem::create_directories(testutil::FsPath(dir / folder));
    tool::WriteMap(dir / "My Maps/A.MAP", mapgen::WorkedExample());
    testutil::RunOptions options;
    options.typedArguments = c.typed;
    const tool::Outcome r = tool::Run(dir.path(), {}, options);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, 0);
    std::filesystem::remove(testutil::FsPath(dir / "My Maps/A.MA5"));
  }
}

}  // namespace
