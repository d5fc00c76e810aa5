// The command line: default extension, wildcards, stored names, order, and refusals.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/tool.h"

namespace {

using testutil::TempDir;

struct Case {
  const char* name;
  std::vector<std::string> maps;  // version-5 maps made before the run
  std::vector<std::string> args;
  std::string out;  // after the banner
  int exitCode;
  std::vector<std::string> converted;  // maps that must be version 6 afterwards
};

const Case kCases[] = {
    {"no arguments", {"A.MAP"}, {}, tool::kUsage, 0, {}},
    {"default extension finds the stored name",
     {"LEVEL1.MAP"},
     {"level1"},
     "LEVEL1.MAP => LEVEL1.MAP OK.\n",
     0,
     {"LEVEL1.MAP"}},
    {"explicit extension in other case",
     {"E1M1.MAP"},
     {"e1m1.map"},
     "E1M1.MAP => E1M1.MAP OK.\n",
     0,
     {"E1M1.MAP"}},
    {"a name ending in a dot gets no extension",
     {"E1M1", "E1M2.MAP"},
     {"e1m1."},
     "E1M1 => E1M1 OK.\n",
     0,
     {"E1M1"}},
    {"a file queued twice is skipped the second time",
     {"A.MAP"},
     {"a.map", "*.map"},
     "A.MAP => A.MAP OK.\nA.MAP not expected format, skipping (already version 6)\n",
     0,
     {"A.MAP"}},
    {"patterns in command-line order, matches in name order",
     {"A2.MAP", "A1.MAP", "B1.MAP"},
     {"b*", "a*"},
     "B1.MAP => B1.MAP OK.\nA1.MAP => A1.MAP OK.\nA2.MAP => A2.MAP OK.\n",
     0,
     {"A1.MAP", "A2.MAP", "B1.MAP"}},
    {"a folder typed with a backslash",
     {"maps/E1.MAP"},
     {"maps\\e1"},
     "maps\\E1.MAP => maps\\E1.MAP OK.\n",
     0,
     {"maps/E1.MAP"}},
    {"backups made by the run are not picked up",
     {"A.MAP"},
     {"a.*", "*.ma5"},
     "*.ma5 not found\nA.MAP => A.MAP OK.\n",
     0,
     {"A.MAP"}},
    {"not found", {}, {"x"}, "x.MAP not found\n", 1, {}},
    // Letters beyond the ANSI code page: no wildcard in an argument, each found name as stored.
    {"letters of other scripts are letters, never wildcards",
     {"LEVEL12.MAP", "AB.MAP"},
     {"Уровень", "地图"},
     "Уровень.MAP not found\n地图.MAP not found\n",
     1,
     {}},
    {"names in other scripts are found, converted and printed as stored",
     {"Niveau_été.MAP", "Уровень.MAP", "地图.MAP"},
     {"*"},
     "Niveau_été.MAP => Niveau_été.MAP OK.\n"
     "Уровень.MAP => Уровень.MAP OK.\n"
     "地图.MAP => 地图.MAP OK.\n",
     0,
     {"Niveau_été.MAP", "Уровень.MAP", "地图.MAP"}},
#ifndef _WIN32
    {"a drive matches nothing here", {"A.MAP"}, {"c:*.map"}, "c:*.map not found\n", 0, {}},
    // Names that differ only in case are two maps here: the backup that the run made for
    // the first is the second's, in another case.
    {"a backup the run made counts in any case",
     {"E1.MAP", "e1.map"},
     {"e1.map", "E1.MAP"},
     "E1.MAP => E1.MAP OK.\ne1.map => e1.map src\\mapup6 (790): MA5 backup file already exists: "
     "E1.MA5 (the file E1.MA5 may hold the only original of this map: keep it, move it to "
     "another folder, then run again)\n" +
         tool::kStopped + "\n",  // each argument queued both names: two are left
     1,
     {"E1.MAP"}},
#endif
    {"invalid argument after a not-found line",
     {"A.MAP"},
     {"x.map", "-y", "a"},
     "x.map not found\nInvalid argument: -y\n",
     1,
     {}},
#ifdef _WIN32
    {"a lone slash is invalid", {"A.MAP"}, {"a", "/"}, "Invalid argument: /\n", 1, {}},
#endif
};

// The name with its extension, if any, replaced by ".MA5".
std::string BackupOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return name.substr(0, hasExt ? dot : name.size()) + ".MA5";
}

bool IsVersion6(const std::string& path) {
  const testutil::Bytes b = testutil::ReadBytes(path);
  return b.size() > 5 && b[5] == 6;
}

// A file that the search must pass over: on Windows by its attribute, elsewhere by its name.
void WriteHiddenMap(const TempDir& dir) {
  tool::WriteMap(dir / ".HIDDEN.MAP", mapgen::WorkedExample());
#ifdef _WIN32
  SetFileAttributesA((dir / ".HIDDEN.MAP").c_str(), FILE_ATTRIBUTE_HIDDEN);
#endif
}

TEST(WildcardTest, Table) {
#ifdef _WIN32
  // The rows with letters of other scripts show the fault only where the ANSI code page
  // cannot hold them.
  ASSERT_NE(GetACP(), static_cast<UINT>(CP_UTF8));
#endif
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(testutil::FsPath(dir / "maps"));
    std::filesystem::create_directory(testutil::FsPath(dir / "DIR.MAP"));  // not a file
    WriteHiddenMap(dir);
    for (const std::string& m : c.maps) tool::WriteMap(dir / m, mapgen::WorkedExample());
    const tool::Outcome r = tool::Run(dir.path(), c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, c.exitCode);
    const std::set<std::string> converted(c.converted.begin(), c.converted.end());
    for (const std::string& m : c.maps) {
      EXPECT_EQ(IsVersion6(dir / m), converted.count(m) == 1) << m;
      EXPECT_EQ(testutil::Exists(dir / BackupOf(m)), converted.count(m) == 1) << m;
    }
    EXPECT_FALSE(IsVersion6(dir / ".HIDDEN.MAP"));
  }
}

#ifdef _WIN32
// What only Windows can show: a pattern with a drive prefix, resolved in that drive's current
// folder (the queued name keeps the prefix and the backslash), a name given in another case,
// beyond A to Z too, as the file system compares them, a backup present in another case,
// which the never-replace rename refuses.
TEST(WildcardTest, WindowsDrivesAndCase) {
  TempDir dir;
  const std::string drive = std::filesystem::path(dir.path()).string().substr(0, 2);
  tool::WriteMap(dir / "E1M1.MAP", mapgen::WorkedExample());
  tool::WriteMap(dir / "Level2.Map", mapgen::WorkedExample());
  tool::WriteMap(dir / "E1M3.MAP", mapgen::WorkedExample());
  testutil::WriteBytes(dir / "e1m3.ma5", {1});
  std::filesystem::create_directory(dir / "maps");
  tool::WriteMap(dir / "maps/Z9.MAP", mapgen::WorkedExample());
  tool::WriteMap(dir / "Уровень.MAP", mapgen::WorkedExample());
  tool::WriteMap(dir / "Niveau_été.MAP", mapgen::WorkedExample());
  const struct {
    std::vector<std::string> args;
    std::string out;
    int exitCode;
  } cases[] = {
      {{drive + "maps\\*.map"}, drive + "maps\\Z9.MAP => " + drive + "maps\\Z9.MAP OK.\n", 0},
      {{drive + "e1m1"}, drive + "E1M1.MAP => " + drive + "E1M1.MAP OK.\n", 0},
      {{"LEVEL2.MAP"}, "Level2.Map => Level2.Map OK.\n", 0},
      {{"уровень", "NIVEAU_ÉT?"},
       "Уровень.MAP => Уровень.MAP OK.\nNiveau_été.MAP => Niveau_été.MAP OK.\n",
       0},
      {{"e1m3"},
       "E1M3.MAP => E1M3.MAP src\\mapup6 (790): MA5 backup file already exists: e1m3.ma5 (the "
       "file e1m3.ma5 may hold the only original of this map: keep it, move it to another "
       "folder, then run again)\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const tool::Outcome r = tool::Run(dir.path(), c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, c.exitCode);
  }
  EXPECT_TRUE(IsVersion6(dir / "maps/Z9.MAP"));
  EXPECT_TRUE(IsVersion6(dir / "E1M1.MAP"));
  EXPECT_TRUE(IsVersion6(dir / "Level2.Map"));
  EXPECT_TRUE(IsVersion6(dir / "Уровень.MAP"));
  EXPECT_TRUE(IsVersion6(dir / "Niveau_été.MAP"));
  EXPECT_FALSE(IsVersion6(dir / "E1M3.MAP"));
  EXPECT_EQ(testutil::ReadBytes(dir / "e1m3.ma5"), testutil::Bytes{1});
}
#endif

}  // namespace
