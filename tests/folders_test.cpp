// Folders on the command line: a folder named means the maps in it, and -r searches every
// folder below an argument's own, in name order, depth first, passing over hidden folders and
// links to folders.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#endif

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/batch.h"
#include "support/tool.h"

namespace {

using testutil::Bytes;
using testutil::TempDir;

// Builds a small tree of folders and maps for each table row, runs the real tool over it, and
// checks the printed lines, the exit code and which maps became version 6. A row describes its
// tree as nodes, and Make turns each node into files on disk. Rows are written with placeholder
// marks, which are expanded once the temporary folder exists, so one row can serve both hosts.
// Maps that a row does not list as converted are checked too, which catches a run that reaches too
// far. A separate POSIX test covers a folder that refuses to be listed.
enum class Kind {
  kMap,     // a version-5 map
  kNewMap,  // a version-6 map: the whole new map of an interrupted run
  kFolder,
  kHidden,  // a hidden folder holding the map H.MAP: ".NAME" here, NAME and its mark on Windows
  kLink,    // a symbolic link to the folder `target` (POSIX)
};

// A tree is a flat list of nodes made in order. Missing parent folders are created on the way, so
// a row needs a kFolder node only for a folder that would hold nothing else.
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
  // Paths are relative to the temporary folder and use "/" on both hosts. For a map reached
  // through a link, this is the path of the real file.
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

// Listed out of order on purpose for the sorting row. Names compare by character code, so "Ep3"
// comes before "ep1" and "ep10" before "ep2". A folder's own maps come before its subfolders, so
// ep1/Z.MAP is converted before ep1/deep/D.MAP.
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
      // A folder that is not there is no folder to lock: the line says what is missing.
      {"a folder that is not there, and the arguments after it",
       {Map("maps/A.MAP")},
       {"nosuch/E1.MAP", "maps"},
       "nosuch/E1.MAP not found: no such folder nosuch\nmaps%A.MAP => maps%A.MAP OK.\n",
       1,
       {"maps/A.MAP"}},
      {"below, an argument's folder that is not there",
       {Map("maps/A.MAP")},
       {"-r", "maps/nosuch/x\\*"},
       "maps/nosuch/x\\*.MAP not found: no such folder maps/nosuch/x\n",
       0,
       {}},
      {"a map named as a folder",
       {Map("maps/A.MAP")},
       {"maps/A.MAP/E1"},
       "maps/A.MAP/E1.MAP not found: no such folder maps/A.MAP\n",
       1,
       {}},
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
      {"a link to a folder named as the argument of -r: nothing below it is walked",
       {Map("other/sub/O.MAP"), {Kind::kLink, "maps", "other"}},
       {"-r", "maps"},
       "maps% is a link to a folder, which is never followed: skipped\n",
       1,
       {}},
      {"a folder given in another case is no folder here",
       {Map("maps/A.MAP")},
       {"MAPS"},
       "MAPS.MAP not found\n",
       1,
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

// The byte at offset 5 tells the versions apart. The size test comes first, so content of five
// bytes or fewer counts as not version 6 instead of being read past its end.
bool IsVersion6(const std::string& path) {
  const Bytes b = testutil::ReadBytes(path);
  return b.size() > 5 && b[5] == 6;
}

// The search resumes after the inserted text, so a replacement that contains the mark is not
// expanded again. With "a%b" and "\", the mark at 1 is replaced and the search goes on from 2.
std::string Replaced(std::string text, char mark, const std::string& by) {
  for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += by.size())
    text.replace(at, 1, by);
  return text;
}

// The marks are replaced one after another, so text put in for "@" is also searched for "&" and
// "#". The folder's path must therefore contain neither character.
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
  // The full path is built the same way as in the table test, so the string returned here can
  // later be matched exactly and erased from the set.
  const std::string path = dir / node.path;
  const std::size_t slash = path.rfind('/');
  MakeFolder(path.substr(0, slash));
  switch (node.kind) {
    case Kind::kMap:
      tool::WriteMap(path, mapgen::WorkedExample());
      // A backup such as maps.MA5 is also a version-5 map, but it is only input to finishing an
      // interrupted run, so it is not reported for the later check.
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
      // The dot goes before the last name only: "maps/Hidden" becomes "maps/.Hidden".
      const std::string hidden = path.substr(0, slash + 1) + "." + path.substr(slash + 1);
#endif
      MakeFolder(hidden);
      tool::WriteMap(hidden + "/H.MAP", mapgen::WorkedExample());
#ifdef _WIN32
      // The call returns zero on failure. Without the attribute the folder would be an ordinary
      // one and the row would test nothing about hiding.
      EXPECT_NE(SetFileAttributesW(testutil::FsPath(hidden).c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
#endif
      return hidden + "/H.MAP";
    }
    case Kind::kLink:
      // A relative target is resolved from the folder that holds the link, so "../other" at
      // maps/other leads to the top-level other folder.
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
// A folder below that cannot be read, in each way a folder refuses it, owned by a user other
// than the one who runs the tool (root reads every folder): the walk names it, goes on with
// the rest and ends with exit code 1; the argument's own folder that cannot be read still
// ends the run before anything is converted.
struct UnreadableCase {
  const char* name;
  mode_t mode;  // of maps/drop, which holds E1.MAP and in/E2.MAP
  int exitCode;
  std::vector<std::string> args;
  std::string out;  // after the banner; all of it under --porcelain, which prints none
  std::vector<std::string> converted;
};

// The lock of a folder that cannot be opened is refused as it is searched.
const std::string kUnlocked =
    "maps/drop/ cannot be locked against other mapup6 runs: going on without its lock\n";
const std::string kPassedOver = "maps/drop cannot be read: skipped\n";
const std::string kConverted = "maps/A.MAP => maps/A.MAP OK.\nmaps/z/Z.MAP => maps/z/Z.MAP OK.\n";

const UnreadableCase kUnreadable[] = {
    {"mode 000",
     0000,
     1,
     {"-r", "maps"},
     kUnlocked + kPassedOver + kConverted,
     {"maps/A.MAP", "maps/z/Z.MAP"}},
    {"a drop box: entered, not listed",
     0733,
     1,
     {"-r", "maps/e1"},
     kUnlocked + kPassedOver + "maps/e1.MAP not found\n",
     {}},
    {"listed, its entries not to be looked at",
     0644,
     1,
     {"-r", "maps"},
     kPassedOver + kConverted,
     {"maps/A.MAP", "maps/z/Z.MAP"}},
    {"with -k, its line again before the summary",
     0000,
     1,
     {"-k", "-r", "maps"},
     kUnlocked + kPassedOver + kConverted + kPassedOver + "2 converted, 0 skipped, 1 failed\n",
     {"maps/A.MAP", "maps/z/Z.MAP"}},
    {"its record, counted as failed",
     0000,
     1,
     {"--porcelain", "-r", "maps"},
     "queued\t2\nunlocked\tmaps/drop/\nunreached\tmaps/drop\tcannot be read\n"
     "written\tmaps/A.MAP\nconverted\tmaps/A.MAP\nwritten\tmaps/z/Z.MAP\nconverted\tmaps/z/Z.MAP\n"
     "summary\tconverted=2\tskipped=0\tfailed=1\n",
     {"maps/A.MAP", "maps/z/Z.MAP"}},
    {"-t: its line, and exit code 1 after the check",
     0000,
     1,
     {"-t", "-r", "maps"},
     kUnlocked + kPassedOver +
         "maps/A.MAP: not converted yet (version 5)\nmaps/z/Z.MAP: not converted yet (version "
         "5)\n0 intact, 0 damaged, 2 not converted\n",
     {}},
    {"the argument's own folder ends the run",
     0000,
     1,
     {"-r", "maps/drop/*"},
     kUnlocked + "Folder cannot be read: maps/drop/\n",
     {}},
};

TEST(FoldersTest, AFolderBelowThatCannotBeReadIsPassedOver) {
  const std::vector<std::string> maps = {"maps/A.MAP", "maps/drop/E1.MAP", "maps/drop/in/E2.MAP",
                                         "maps/z/Z.MAP"};
  for (const UnreadableCase& c : kUnreadable) {
    SCOPED_TRACE(c.name);
    TempDir dir, bin;
    for (const std::string& map : maps) Make(dir, Map(map));
    testutil::RunOptions options;
    options.cwd = dir.path();
    options.env["DEBUG"] = std::nullopt;
    const std::string program = testutil::RunUnprivileged(MAPUP6_BIN, bin, options);
    chmod(dir.path().c_str(), 0755);
    if (options.user) {  // the tree the tool's, the folder another user's
      for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        ASSERT_EQ(lchown(e.path().c_str(), *options.user, *options.user), 0);
      ASSERT_EQ(chown((dir / "maps/drop").c_str(), 0, 0), 0);
    }
    chmod((dir / "maps/drop").c_str(), c.mode);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testutil::RunResult r = testutil::Run(argv, options);
    const bool records = c.args[0] == "--porcelain";
    EXPECT_EQ(records ? r.out : r.out.substr(r.out.find('\n') + 1), c.out);
    EXPECT_EQ(r.exitCode, c.exitCode);
    chmod((dir / "maps/drop").c_str(), 0755);
    for (const std::string& map : maps) {
      const bool converted =
          std::find(c.converted.begin(), c.converted.end(), map) != c.converted.end();
      EXPECT_EQ(IsVersion6(dir / map), converted) << map;
    }
  }
}

// A tree deeper than a path may be (made relative to each folder's parent, as no path can
// name its depths): what lies within the host's limit is searched and converted, each folder
// or map past it is named, and the run ends with exit code 1.
class DeepTree {
 public:
  explicit DeepTree(const std::string& top) : top_(top) {}
  ~DeepTree() {  // remove_all cannot reach below the limit either
    const int fd = open(top_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) Remove(fd);
    rmdir(top_.c_str());
  }
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;

  // The folder `depth` levels of `name` below the top, made as needed; a descriptor of it.
  int Folder(const std::string& name, int depth) const {
    mkdir(top_.c_str(), 0755);
    int fd = open(top_.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth && fd >= 0; ++i) {
      mkdirat(fd, name.c_str(), 0755);
      const int below = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = below;
    }
    EXPECT_GE(fd, 0);
    return fd;
  }

  static void Write(int fd, const std::string& name, const Bytes& bytes) {
    const int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0) << name;
    EXPECT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(file);
  }

  static bool Has(int fd, const std::string& name) {
    return faccessat(fd, name.c_str(), F_OK, 0) == 0;
  }

 private:
  // Removes everything in the folder `fd`, and closes it.
  static void Remove(int fd) {
    DIR* d = fdopendir(fd);
    if (d == nullptr) return;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const int below = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (below >= 0) Remove(below);
      unlinkat(fd, name.c_str(), below >= 0 ? AT_REMOVEDIR : 0);
    }
    closedir(d);
  }

  std::string top_;
};

TEST(FoldersTest, BelowAPathPastTheHostsLimitIsPassedOver) {
  TempDir dir;
  const DeepTree tree(dir / "t");
  const std::string folder(200, 'd'), longName = std::string(96, 'L') + ".MAP";
  // "t/" and 20 folders of 201 bytes: 4,022 bytes, with "*.MAP" 4,027; one more is past 4,095.
  constexpr int kLastSearched = 20;
  const Bytes map = mapgen::WorkedExample().Image();
  const int first = tree.Folder(folder, 1), last = tree.Folder(folder, kLastSearched);
  const int past = tree.Folder(folder, kLastSearched + 1), deeper = tree.Folder(folder, 24);
  DeepTree::Write(first, "A.MAP", map);
  DeepTree::Write(last, "M.MAP", map);
  DeepTree::Write(last, longName, map);  // 4,022 and 100 bytes: its path would be too long
  DeepTree::Write(past, "X.MAP", map);
  DeepTree::Write(deeper, "Y.MAP", map);
  std::string lastPath = "t/";
  for (int i = 0; i < kLastSearched; ++i) lastPath += folder + "/";
  ASSERT_LT(lastPath.size() + 5, static_cast<std::size_t>(PATH_MAX));
  ASSERT_GE(lastPath.size() + longName.size(), static_cast<std::size_t>(PATH_MAX));
  const std::string firstMap = "t/" + folder + "/A.MAP", lastMap = lastPath + "M.MAP";
  const tool::Outcome r = tool::Run(dir.path(), {"-r", "t"});
  EXPECT_EQ(r.out, lastPath + longName + ": path too long for this host: skipped\n" + lastPath +
                       folder + ": path too long for this host: skipped\n" + firstMap + " => " +
                       firstMap + " OK.\n" + lastMap + " => " + lastMap + " OK.\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(DeepTree::Has(first, "A.MA5"));
  EXPECT_TRUE(DeepTree::Has(last, "M.MA5"));
  for (const auto& [fd, name] :
       {std::pair{last, longName}, {past, std::string("X.MAP")}, {deeper, std::string("Y.MAP")}}) {
    EXPECT_TRUE(DeepTree::Has(fd, name)) << name;
    EXPECT_FALSE(DeepTree::Has(fd, name.substr(0, name.size() - 3) + "MA5")) << name;
  }
  for (const int fd : {first, last, past, deeper}) close(fd);
}
#endif

}  // namespace
