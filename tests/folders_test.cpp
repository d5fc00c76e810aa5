// Folders on the command line: a folder named means the maps in it, and -r searches every
// folder below an argument's own, in name order, depth first, passing over hidden folders and
// links to folders.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/batch.h"
#include "support/tool.h"

namespace {

using testutil::Bytes;
using testutil::TempDir;

enum class Kind {
  kMap,     // a version-5 map
  kNewMap,  // a version-6 map: the whole new map of an interrupted run
  kFolder,
  kHidden,  // a hidden folder holding the map H.MAP: ".NAME" here, NAME and its mark on Windows
  kLink,    // a symbolic link to the folder `target` (POSIX)
};

struct Node {
  Kind kind;
  std::string path;  // with "/" between folders
  std::string target = {};
};

struct Case {
  const char* name;
  std::vector<Node> tree;
  std::vector<std::string> args;  // "@" stands for the folder's absolute path, "&" for it
                                  // in the host's own form, "#" for its drive
  std::string out;                // after the banner, "%" for the host's separator; the
                                  // marks as above
  int exitCode;
  std::vector<std::string> converted;  // the maps that are version 6 afterwards
};

Node Map(const std::string& path) {
  return {Kind::kMap, path};
}

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

const std::vector<Node> kEpisodes = {Map("maps/B.MAP"),          Map("maps/A.MAP"),
                                     Map("maps/ep2/E2.MAP"),     Map("maps/ep10/X.MAP"),
                                     Map("maps/ep1/deep/D.MAP"), Map("maps/ep1/Z.MAP"),
                                     Map("maps/ep1/E1.MAP"),     Map("maps/Ep3/F.MAP")};

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"a folder means the maps in it, not those below",
       {Map("maps/A.MAP"), Map("maps/B.MAP"), Map("maps/ep1/E1.MAP")},
       {"maps"},
       "maps%A.MAP => maps%A.MAP OK.\nmaps%B.MAP => maps%B.MAP OK.\n",
       0,
       {"maps/A.MAP", "maps/B.MAP"}},
      {"a folder with its separator",
       {Map("maps/A.MAP")},
       {"maps/", "maps\\"},
       "maps/A.MAP => maps/A.MAP OK.\nmaps\\A.MAP not expected format, skipping (already version "
       "6)\n",
       0,
       {"maps/A.MAP"}},
      {"a folder dropped by its absolute path, with a space in its name",
       {Map("Folder Drop/A.MAP")},
       {"@/Folder Drop"},
       "@/Folder Drop/A.MAP => @/Folder Drop/A.MAP OK.\n",
       0,
       {"Folder Drop/A.MAP"}},
      {"a folder whose name has the default extension",
       {Map("DIR.MAP/A.MAP")},
       {"DIR.MAP"},
       "DIR.MAP%A.MAP => DIR.MAP%A.MAP OK.\n",
       0,
       {"DIR.MAP/A.MAP"}},
      {"a map of the folder's name is converted as before",
       {Map("maps.MAP"), Map("maps/A.MAP")},
       {"maps"},
       "maps.MAP => maps.MAP OK.\n",
       0,
       {"maps.MAP"}},
      {"an interrupted run's map of the folder's name is finished as before",
       {Map("maps.MA5"), {Kind::kNewMap, "maps.MU~"}, Map("maps/A.MAP")},
       {"maps"},
       "maps.MAP not found\n"
       "maps.MAP => maps.MAP OK. (finished from maps.MU~, left by an interrupted run)\n",
       0,
       {"maps.MAP"}},
      {"an empty folder", {{Kind::kFolder, "empty"}}, {"empty"}, "empty%*.MAP not found\n", 0, {}},
      {"an empty tree",
       {{Kind::kFolder, "empty/sub"}},
       {"-r", "empty"},
       "empty%*.MAP not found\n",
       0,
       {}},
      {"below, in name order, depth first",
       kEpisodes,
       {"-r", "maps"},
       "maps%A.MAP => maps%A.MAP OK.\n"
       "maps%B.MAP => maps%B.MAP OK.\n"
       "maps%Ep3%F.MAP => maps%Ep3%F.MAP OK.\n"
       "maps%ep1%E1.MAP => maps%ep1%E1.MAP OK.\n"
       "maps%ep1%Z.MAP => maps%ep1%Z.MAP OK.\n"
       "maps%ep1%deep%D.MAP => maps%ep1%deep%D.MAP OK.\n"
       "maps%ep10%X.MAP => maps%ep10%X.MAP OK.\n"
       "maps%ep2%E2.MAP => maps%ep2%E2.MAP OK.\n",
       0,
       {"maps/A.MAP", "maps/B.MAP", "maps/Ep3/F.MAP", "maps/ep1/E1.MAP", "maps/ep1/Z.MAP",
        "maps/ep1/deep/D.MAP", "maps/ep10/X.MAP", "maps/ep2/E2.MAP"}},
      {"below, each line with the folders as typed",
       {Map("maps/ep1/E1.MAP"), Map("maps/ep1/deep/D.MAP")},
       {"-r", "maps\\"},
       "maps\\ep1\\E1.MAP => maps\\ep1\\E1.MAP OK.\n"
       "maps\\ep1\\deep\\D.MAP => maps\\ep1\\deep\\D.MAP OK.\n",
       0,
       {"maps/ep1/E1.MAP", "maps/ep1/deep/D.MAP"}},
      {"below, a pattern from the current folder",
       {Map("E0.MAP"), Map("A.MAP"), Map("maps/E1.MAP"), Map("maps/A.MAP"), Map("other/E2.MAP")},
       {"-r", "e*"},
       "E0.MAP => E0.MAP OK.\nmaps%E1.MAP => maps%E1.MAP OK.\nother%E2.MAP => other%E2.MAP OK.\n",
       0,
       {"E0.MAP", "maps/E1.MAP", "other/E2.MAP"}},
      {"below, a name found only there is not missing",
       {Map("maps/ep1/E1.MAP"), Map("maps/ep2/E2.MAP")},
       {"-r", "maps/e1"},
       "maps/ep1/E1.MAP => maps/ep1/E1.MAP OK.\n",
       0,
       {"maps/ep1/E1.MAP"}},
      {"below, a name found nowhere", {Map("maps/A.MAP")}, {"-r", "x"}, "x.MAP not found\n", 0, {}},
      {"below, every argument, wherever the switch stands",
       {Map("maps/A.MAP"), Map("maps/ep1/E1.MAP"), Map("more/M.MAP"), Map("more/ep1/M1.MAP")},
       {"maps", "--recursive", "more"},
       "maps%A.MAP => maps%A.MAP OK.\nmaps%ep1%E1.MAP => maps%ep1%E1.MAP OK.\n"
       "more%M.MAP => more%M.MAP OK.\nmore%ep1%M1.MAP => more%ep1%M1.MAP OK.\n",
       0,
       {"maps/A.MAP", "maps/ep1/E1.MAP", "more/M.MAP", "more/ep1/M1.MAP"}},
      {"below, hidden folders are passed over",
       {Map("maps/A.MAP"),
        {Kind::kHidden, "maps/Hidden"},
        {Kind::kHidden, "maps/ep1/Old"},
        Map("maps/ep1/E1.MAP")},
       {"-r", "maps"},
       "maps%A.MAP => maps%A.MAP OK.\nmaps%ep1%E1.MAP => maps%ep1%E1.MAP OK.\n",
       0,
       {"maps/A.MAP", "maps/ep1/E1.MAP"}},
      {"below, an interrupted run's leftovers are finished in their folder",
       {Map("maps/A.MAP"), Map("maps/ep1/E1.MA5"), {Kind::kNewMap, "maps/ep1/E1.MU~"}},
       {"-r", "maps"},
       "maps%A.MAP => maps%A.MAP OK.\n"
       "maps%ep1%E1.MAP => maps%ep1%E1.MAP OK. (finished from maps%ep1%E1.MU~, left by an "
       "interrupted run)\n",
       0,
       {"maps/A.MAP", "maps/ep1/E1.MAP"}},
  };
#ifndef _WIN32
  const std::vector<Case> host = {
      {"below, a link to a folder is not followed",
       {Map("maps/A.MAP"), Map("other/O.MAP"), {Kind::kLink, "maps/other", "../other"}},
       {"-r", "maps"},
       "maps/A.MAP => maps/A.MAP OK.\n",
       0,
       {"maps/A.MAP"}},
      {"a link to a folder named as the argument is never followed",
       {Map("other/O.MAP"), {Kind::kLink, "maps", "other"}},
       {"maps"},
       "maps% is a link to a folder, which is never followed: skipped\n",
       1,
       {}},
      {"a folder given in another case is no folder here",
       {Map("maps/A.MAP")},
       {"MAPS"},
       "MAPS.MAP not found\n",
       0,
       {}},
      // "\\" separates folders in what is typed, but is a character of a found name: that
      // folder would be read as another (its line comes as the folders are searched).
      {"below, a folder whose name holds a backslash cannot be named",
       {Map("maps/a\\b/E1.MAP"), Map("maps/a/b/E2.MAP")},
       {"-r", "maps"},
       "maps/a\\b cannot be named on this host, skipping\n"
       "maps/a/b/E2.MAP => maps/a/b/E2.MAP OK.\n",
       0,
       {"maps/a/b/E2.MAP"}},
  };
#else
  const std::vector<Case> host = {
      {"a folder given in another case",
       {Map("maps/A.MAP")},
       {"MAPS"},
       "MAPS\\A.MAP => MAPS\\A.MAP OK.\n",
       0,
       {"maps/A.MAP"}},
      {"a folder dropped on the tool",
       {Map("Folder Drop/A.MAP")},
       {"&\\Folder Drop"},
       "&\\Folder Drop\\A.MAP => &\\Folder Drop\\A.MAP OK.\n",
       0,
       {"Folder Drop/A.MAP"}},
      {"below, with the host's switch character",
       {Map("maps/ep1/E1.MAP")},
       {"/r", "maps"},
       "maps\\ep1\\E1.MAP => maps\\ep1\\E1.MAP OK.\n",
       0,
       {"maps/ep1/E1.MAP"}},
      {"a drive alone is its current folder",
       {Map("A.MAP")},
       {"#"},
       "#A.MAP => #A.MAP OK.\n",
       0,
       {"A.MAP"}},
  };
#endif
  cases.insert(cases.end(), host.begin(), host.end());
  return cases;
}

bool IsVersion6(const std::string& path) {
  const Bytes b = testutil::ReadBytes(path);
  return b.size() > 5 && b[5] == 6;
}

std::string Replaced(std::string text, char mark, const std::string& by) {
  for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += by.size())
    text.replace(at, 1, by);
  return text;
}

std::string Expanded(const std::string& text, const TempDir& dir) {
  const std::string native = Replaced(dir.path(), '/', std::string(1, kSeparator));
  const std::string drive = dir.path().substr(0, 2);
  return Replaced(Replaced(Replaced(text, '@', dir.path()), '&', native), '#', drive);
}

void MakeFolder(const std::string& path) {
  std::filesystem::create_directories(testutil::FsPath(path));
}

// Makes the node; the path of a map that must stay version 5, if any.
std::string Make(const TempDir& dir, const Node& node) {
  const std::string path = dir / node.path;
  const std::size_t slash = path.rfind('/');
  MakeFolder(path.substr(0, slash));
  switch (node.kind) {
    case Kind::kMap:
      tool::WriteMap(path, mapgen::WorkedExample());
      return node.path.ends_with(".MAP") ? path : "";
    case Kind::kNewMap:
      testutil::WriteBytes(path, batch::Converted(mapgen::WorkedExample().Image()));
      return "";
    case Kind::kFolder:
      MakeFolder(path);
      return "";
    case Kind::kHidden: {
#ifdef _WIN32
      const std::string hidden = path;
#else
      const std::string hidden = path.substr(0, slash + 1) + "." + path.substr(slash + 1);
#endif
      MakeFolder(hidden);
      tool::WriteMap(hidden + "/H.MAP", mapgen::WorkedExample());
#ifdef _WIN32
      EXPECT_NE(SetFileAttributesW(testutil::FsPath(hidden).c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
#endif
      return hidden + "/H.MAP";
    }
    case Kind::kLink:
      std::filesystem::create_directory_symlink(node.target, testutil::FsPath(path));
      return "";
  }
  return "";
}

TEST(FoldersTest, Table) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::set<std::string> unconverted;
    for (const Node& node : c.tree)
      if (const std::string map = Make(dir, node); !map.empty()) unconverted.insert(map);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(Expanded(a, dir));
    const std::string out = Expanded(Replaced(c.out, '%', std::string(1, kSeparator)), dir);
    const tool::Outcome r = tool::Run(dir.path(), args);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.exitCode, c.exitCode);
    for (const std::string& m : c.converted) {
      EXPECT_TRUE(IsVersion6(dir / m)) << m;
      unconverted.erase(dir / m);
    }
    for (const std::string& m : unconverted) EXPECT_FALSE(IsVersion6(m)) << m;
  }
}

#ifndef _WIN32
// A folder below that can be entered but not listed (a drop box) cannot be searched, whatever
// the pattern: the run ends before anything is converted. Run as a user that the folder's mode
// refuses (root reads every folder).
TEST(FoldersTest, AFolderBelowThatCannotBeListedEndsTheRun) {
  TempDir dir, bin;
  for (const char* map : {"maps/A.MAP", "maps/drop/E1.MAP", "maps/drop/in/E2.MAP"})
    Make(dir, Map(map));
  testutil::RunOptions options;
  options.cwd = dir.path();
  options.env["DEBUG"] = std::nullopt;
  const std::string program = testutil::RunUnprivileged(MAPUP6_BIN, bin, options);
  chmod(dir.path().c_str(), 0755);
  chmod((dir / "maps/drop").c_str(), options.user ? 0733 : 0333);
  const std::string unguarded =
      "maps/drop/ cannot be locked against other mapup6 runs: going on without its lock\n";
  for (const char* pattern : {"maps", "maps/e1"}) {
    SCOPED_TRACE(pattern);
    const testutil::RunResult r = testutil::Run({program, "-r", pattern}, options);
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1),
              unguarded + "Folder cannot be read: maps/drop/\n");
    EXPECT_EQ(r.exitCode, 1);
  }
  chmod((dir / "maps/drop").c_str(), 0755);
  for (const char* map : {"maps/A.MAP", "maps/drop/E1.MAP", "maps/drop/in/E2.MAP"})
    EXPECT_FALSE(IsVersion6(dir / map)) << map;
}
#endif

}  // namespace
