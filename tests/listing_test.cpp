// The run's listings of its folders: a search served from one finds exactly what a search of
// the folder finds; on POSIX each folder is read once per run, however many names are given,
// and the look-ups in any case follow the names the run makes and removes.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "convert.h"
#include "listing.h"
#include "mapgen.h"
#include "maprules.h"
#include "mapup6.h"
#include "platform.h"
#include "support/errorcapture.h"
#include "support/testutil.h"

#ifndef _WIN32
#include <fcntl.h>

#include "posix_calls.h"
#include "support/capturedconsole.h"
#include "support/faultyseam.h"
#endif

namespace {

using namespace mapup6;
using testutil::Bytes;
using testutil::TempDir;

struct Found {
  int result;
  std::vector<std::string> names;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
  out << f.result << ":";
  for (const std::string& n : f.names) out << " " << n;
  return out;
}

Found Search(int (*first)(const char*, find_t*), const std::string& pattern) {
  find_t info;
  Found f = {first(pattern.c_str(), &info), {}};
  for (int r = f.result; r == kFindOk; r = platFindNext(&info)) f.names.emplace_back(info.name);
  platFindClose(&info);
  return f;
}

void Write(const std::string& path) {
  testutil::WriteBytes(path, Bytes{1});
}

// Every kind of entry the search must find or pass over, in a folder and a folder below it;
// then every kind of pattern, in each spelling of the folder, each found as the folder
// itself finds it. The listing of each folder is taken at its first search.
TEST(ListingTest, ASearchFromTheListingFindsWhatTheFolderGives) {
  listForget();
  TempDir dir;
  for (const char* name : {"E1M1.MAP", "e1m2.map", "E1M3", "Level.Map", "x.ma5", "X.MU~",
                           "Niveau_été.MAP", "Уровень.MAP", ".HIDDEN.MAP"})
    Write(dir / name);
  std::filesystem::create_directory(testutil::FsPath(dir / "DIR.MAP"));
  std::filesystem::create_directory(testutil::FsPath(dir / "sub"));
  Write(dir / "sub/S1.MAP");
#ifdef _WIN32
  SetFileAttributesA((dir / ".HIDDEN.MAP").c_str(), FILE_ATTRIBUTE_HIDDEN);
#else
  Write(dir / "e1m1.map");  // the same name in another case is another file here
  Write(dir / "odd.");
  symlink("E1M1.MAP", (dir / "LINK.MAP").c_str());
#endif
  const char* const patterns[] = {
      "e1m1.map",  "E1M1.MAP", "e1m3.",       "E1M3",         "e1m3",           "*",
      "*.*",       "*.map",    "?1M?.*",      "E1M?",         "level.map",      "LEVEL.MAP.",
      "x.mu~",     "X.MA5",    "*.ma5",       "DIR.MAP",      "LINK.MAP",       ".hidden.map",
      "odd.",      "ODD",      "missing",     "nosuch/*",     "niveau_ÉTÉ.map", "уровень.map",
      "Уровень.*", "sub/*",    "sub\\s1.map", "./sub/S?.MAP", "sub/",           "*.MA?"};
  for (const std::string& folder : {dir.path() + "/", dir.path() + "\\", dir.path() + "/./"}) {
    for (const char* p : patterns) {
      const std::string pattern = folder + p;
      EXPECT_EQ(Search(listFindFirst, pattern), Search(platFindFirst, pattern)) << pattern;
    }
  }
  // Not an empty agreement: what some of them find.
#ifdef _WIN32
  const std::vector<std::string> e1m1 = {"E1M1.MAP"};
#else
  const std::vector<std::string> e1m1 = {"E1M1.MAP", "e1m1.map"};
#endif
  EXPECT_EQ(Search(listFindFirst, dir / "E1M1.map").names, e1m1);
  EXPECT_EQ(Search(listFindFirst, dir / "e1m3.").names, std::vector<std::string>{"E1M3"});
  EXPECT_EQ(Search(listFindFirst, dir / "sub\\s1.map").names, std::vector<std::string>{"S1.MAP"});
  EXPECT_EQ(Search(listFindFirst, dir / "?1M?.*").result, kFindOk);
  EXPECT_EQ(Search(listFindFirst, dir / "missing").result, kFindNoMoreFiles);
  listForget();
}

// A name looked up as stored, in a path short enough for its room in place and in one past it
// (POSIX: a path that long), from the folder itself and from the run's listing of it: found
// under its stored case, and a missing name not found.
TEST(ListingTest, ANameAsStoredIsFoundInItsRoomInPlaceAndOnTheHeap) {
  listForget();
  TempDir dir;
  std::vector<std::string> folders = {dir.path() + "/"};
#ifndef _WIN32
  std::string deep = folders[0];
  while (deep.size() <= 1100) {
    deep += std::string(200, 'd') + "/";
    std::filesystem::create_directory(deep);
  }
  folders.push_back(deep);
#endif
  for (const std::string& folder : folders) {
    Write(folder + "Level.Ma5");
    for (const bool listed : {false, true}) {
      SCOPED_TRACE(std::to_string(folder.size()) + (listed ? " listed" : ""));
      if (listed) Search(listFindFirst, folder + "*");
      const std::string asked = folder + "LEVEL.MA5", other = folder + "LEVEL.MU~";
      StoredName found(asked.c_str());
      ASSERT_TRUE(listExistsAnyCase(found, folder.size()));
      EXPECT_EQ(std::string(found.c_str()), folder + "Level.Ma5");
      StoredName missing(other.c_str());
      EXPECT_FALSE(listExistsAnyCase(missing, folder.size()));
      listForget();
    }
  }
}

// A folder of more names than a search's list and a listing start with room for: the lists
// grow several times over, and each name is found once, in name order, either way.
TEST(ListingTest, AFolderOfManyNamesIsFoundWholeAndInOrder) {
  listForget();
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%03d.MAP", i);
    names.emplace_back(name);
  }
  for (auto n = names.rbegin(); n != names.rend(); ++n) Write(dir / *n);
  EXPECT_EQ(Search(platFindFirst, dir / "*.MAP"), (Found{kFindOk, names}));
  EXPECT_EQ(Search(listFindFirst, dir / "*.MAP"), (Found{kFindOk, names}));
  listForget();
}

#ifndef _WIN32

using capturedconsole::QuietConsole;

// The folders read, each by its path with a "/" after it.
std::vector<std::string> opened;

DIR* CountingOpendir(int fd) {
  char path[PATH_MAX];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  opened.push_back(std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0) + "/");
  return faultyseam::kFaultyCalls.fdopendir(fd);
}

// A look at a folder that follows links, as the identity of a folder is taken, that fails.
int FstatatNotIdentifying(int dir, const char* name, struct stat* st, int flags) {
  if ((flags & AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EIO;
    return -1;
  }
  return faultyseam::kFaultyCalls.fstatat(dir, name, st, flags);
}

// The seam that fails as `plan` says and counts the folders read.
PosixCalls Counting(const faultyseam::Plan& plan = {}) {
  faultyseam::Arm(plan);
  PosixCalls calls = faultyseam::kFaultyCalls;
  calls.fdopendir = CountingOpendir;
  return calls;
}

class ListingPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listForget();
    opened.clear();
  }
  void TearDown() override {
    posixCalls = kRealPosixCalls;
    listForget();
  }
};

Bytes Converted(Bytes v5) {
  MapImage out;
  EXPECT_EQ(ConvertImage(v5.data(), static_cast<slong>(v5.size()), out), Conversion::kConverted);
  return {out.bytes.get(), out.bytes.get() + out.length};
}

// Queues every argument, as the tool does before its first conversion, then converts what
// was queued.
void RunAsTheTool(const std::vector<std::string>& args, bool recursive = false) {
  QuietConsole quiet;
  QueuePlace place = queueEnd();
  for (const std::string& a : args) ProcessArgument(a.c_str(), kMapRules, recursive);
  QueuedPathRoom map;
  while (errorcapture::raised.count == 0 && queueNext(place, map))
    ProcessFile(map.name, map.nameAt);
}

// Names given one by one, as a shell expands "*", in a folder of maps with leftovers of an
// interrupted run among them (whole new maps beside their backups, a part of a new map beside
// its original), in three spellings of a folder below it: each folder is read once, for every
// search, every leftover search and every look-up in any case of the whole run.
TEST_F(ListingPosixTest, EachFolderIsReadOncePerRun) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  const Bytes v5 = mapgen::WorkedExample().Image(), v6 = Converted(v5);
  std::vector<std::string> args, maps;
  for (int i = 0; i < 60; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%02d", i);
    maps.push_back(name);
    if (i % 20 == 10) {  // stopped between its renames: the map is named, and is not there
      testutil::WriteBytes(dir / (maps.back() + ".MA5"), v5);
      testutil::WriteBytes(dir / (maps.back() + ".MU~"), v6);
      for (const char* ext : {".MA5", ".MU~", ".MAP"}) args.push_back(dir / (maps.back() + ext));
      continue;
    }
    testutil::WriteBytes(dir / (maps.back() + ".MAP"), v5);
    if (i == 41) {  // stopped while writing its new map
      testutil::WriteBytes(dir / "M41.MU~", Bytes(v6.begin(), v6.begin() + 20));
      args.push_back(dir / "M41.MU~");
    }
    args.push_back(dir / (maps.back() + (i % 2 == 0 ? ".MAP" : ".map")));
  }
  for (const char* s : {"S0", "S1", "S2"}) testutil::WriteBytes(dir / "sub/" + s + ".MAP", v5);
  args.insert(args.end(), {dir / "sub/S0.MAP", dir.path() + "/./sub/s1", dir / "sub//S2.MAP"});

  errorcapture::CaptureErrors capture;
  posixCalls = Counting();
  RunAsTheTool(args);
  posixCalls = kRealPosixCalls;

  EXPECT_EQ(errorcapture::raised.count, 0) << errorcapture::raised.line;
  EXPECT_EQ(opened, (std::vector<std::string>{dir.path() + "/", dir.path() + "/sub/"}));
  const auto files = testutil::Snapshot(dir.path());
  for (const std::string& m : maps) {
    EXPECT_EQ(files.count(m + ".MAP") ? files.at(m + ".MAP") : Bytes{}, v6) << m;
    EXPECT_EQ(files.count(m + ".MA5") ? files.at(m + ".MA5") : Bytes{}, v5) << m;
    EXPECT_EQ(files.count(m + ".MU~"), 0u) << m;
  }
  for (const char* s : {"sub/S0.MAP", "sub/S1.MAP", "sub/S2.MAP"}) EXPECT_EQ(files.at(s), v6) << s;
}

// A tree searched below its folder, with leftovers of an interrupted run in a folder below,
// a hidden folder and a link to a folder: each folder is read once, for its search, its
// leftover search, its subfolders and its look-ups in any case, and the hidden folder and the
// link never.
TEST_F(ListingPosixTest, EachFolderOfATreeIsReadOncePerRun) {
  TempDir dir;
  const Bytes v5 = mapgen::WorkedExample().Image(), v6 = Converted(v5);
  for (const char* folder : {"maps/ep1/deep", "maps/ep2", "maps/.old", "other"})
    std::filesystem::create_directories(dir / folder);
  for (const char* map :
       {"maps/A.MAP", "maps/ep1/E1.MAP", "maps/ep1/deep/D.MAP", "maps/.old/H.MAP", "other/O.MAP"})
    testutil::WriteBytes(dir / map, v5);
  testutil::WriteBytes(dir / "maps/ep2/E2.MA5", v5);  // stopped between its renames
  testutil::WriteBytes(dir / "maps/ep2/E2.MU~", v6);
  symlink("../other", (dir / "maps/other").c_str());

  errorcapture::CaptureErrors capture;
  posixCalls = Counting();
  RunAsTheTool({dir / "maps"}, true);
  posixCalls = kRealPosixCalls;

  EXPECT_EQ(errorcapture::raised.count, 0) << errorcapture::raised.line;
  const std::string maps = dir / "maps/";
  EXPECT_EQ(opened, (std::vector<std::string>{dir.path() + "/", maps, maps + "ep1/",
                                              maps + "ep1/deep/", maps + "ep2/"}));
  const auto files = testutil::Snapshot(dir.path());
  for (const char* map :
       {"maps/A.MAP", "maps/ep1/E1.MAP", "maps/ep1/deep/D.MAP", "maps/ep2/E2.MAP"})
    EXPECT_EQ(files.at(map), v6) << map;
  EXPECT_EQ(files.at("maps/.old/H.MAP"), v5);
  EXPECT_EQ(files.at("other/O.MAP"), v5);
}

// A walk over many folders keeps the listings of those whose maps are queued, for the
// conversion's look-ups, and drops the others once it is done with them: a later argument in
// another spelling of a folder finds a kept listing by the folder's identity, and reads a
// dropped one afresh. The tables of spellings and identities grow and lose entries all along.
TEST_F(ListingPosixTest, TheWalkKeepsOnlyTheListingsOfFoldersWithMapsQueued) {
  TempDir dir;
  const Bytes v5 = mapgen::WorkedExample().Image(), v6 = Converted(v5);
  constexpr int kFolders = 2000, kEvery = 100;
  std::vector<std::string> folders, spelled, again;
  for (int i = 0; i < kFolders; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "D%04d", i);
    folders.push_back(dir / "maps/" + name + "/");
    spelled.push_back(dir / "maps/./" + name + "/");
    again.push_back(spelled.back() + "*.TXT");
    std::filesystem::create_directories(folders.back());
    if (i % kEvery == 0) testutil::WriteBytes(folders.back() + "M.MAP", v5);
  }
  errorcapture::CaptureErrors capture;
  posixCalls = Counting();
  {
    QuietConsole quiet;
    const QueuePlace place = queueEnd();
    ProcessArgument((dir / "maps").c_str(), kMapRules, true);
    for (const std::string& a : again) ProcessArgument(a.c_str(), kMapRules);
    ProcessQueue(place);
  }
  posixCalls = kRealPosixCalls;
  EXPECT_EQ(errorcapture::raised.count, 0) << errorcapture::raised.line;
  for (int i = 0; i < kFolders; ++i) {
    const auto reads = std::count(opened.begin(), opened.end(), folders[i]) +
                       std::count(opened.begin(), opened.end(), spelled[i]);
    EXPECT_EQ(reads, i % kEvery == 0 ? 1 : 2) << folders[i];
    if (i % kEvery == 0) {
      EXPECT_EQ(testutil::ReadBytes(folders[i] + "M.MAP"), v6) << folders[i];
    }
  }
}

// Many listings at once, each under two spellings, half of them then dropped: every other
// one is still found under both spellings without a second read, and each dropped one is read
// afresh once.
TEST_F(ListingPosixTest, ListingsDroppedAmongManyLeaveTheOthersFound) {
  TempDir dir;
  constexpr int kFolders = 3000;
  std::vector<std::string> folders;
  for (int i = 0; i < kFolders; ++i) {
    folders.push_back(dir / "F" + std::to_string(i) + "/");
    std::filesystem::create_directory(folders.back());
    Write(folders.back() + "E1.MAP");
  }
  posixCalls = Counting();
  const auto searchAll = [&](const char* spelling) {
    for (const std::string& f : folders)
      EXPECT_EQ(Search(listFindFirst, f + spelling + "e1.map").names,
                std::vector<std::string>{"E1.MAP"});
  };
  searchAll("");
  searchAll("./");
  for (int i = 0; i < kFolders; i += 2) listKeep(folders[i]);
  for (int i = 1; i < kFolders; i += 2) listDrop(folders[i] + "./");
  opened.clear();
  searchAll("");
  searchAll("./");
  std::vector<std::string> reread;
  for (int i = 1; i < kFolders; i += 2) reread.push_back(folders[i]);
  EXPECT_EQ(opened, reread);
}

// Names made and removed through the file services, under every way a rename may go here,
// are found or gone in any case at once, without a second read of the folder.
TEST_F(ListingPosixTest, LookUpsInAnyCaseFollowTheNamesTheRunMakesAndRemoves) {
  using faultyseam::FileSystem;
  const std::pair<const char*, FileSystem> renames[] = {{"renameat2", FileSystem::kFull},
                                                        {"link", FileSystem::kNoNoReplace},
                                                        {"placeholder", FileSystem::kNoLinks}};
  for (const auto& [how, fs] : renames) {
    SCOPED_TRACE(how);
    TempDir dir;
    Write(dir / "E1.MAP");
    listForget();
    opened.clear();
    posixCalls = Counting({.fs = fs});
    EXPECT_EQ(Search(listFindFirst, dir / "*").names, std::vector<std::string>{"E1.MAP"});
    const std::string folder = dir.path() + "/", map = dir / "E1.MAP", backup = dir / "E1.MA5";
    const std::string asked = dir / "e1.ma5";
    char found[kPathSize];
    auto lookUp = [&](const std::string& path) {
      found[0] = '\0';
      return listExistsAnyCase(path.c_str(), folder.size(), found, sizeof found);
    };
    EXPECT_FALSE(lookUp(asked));
    ASSERT_EQ(platRenameNoReplace(map.c_str(), backup.c_str()), RenameResult::kDone);
    EXPECT_TRUE(lookUp(asked));
    EXPECT_EQ(std::string(found), backup);
    EXPECT_FALSE(lookUp(dir / "e1.map"));  // the rename removed it
    const int h = platCreateNew((dir / "e1.mu~").c_str());
    ASSERT_NE(h, -1);
    platClose(h);
    EXPECT_TRUE(lookUp(dir / "E1.MU~"));
    EXPECT_EQ(std::string(found), dir / "e1.mu~");
    EXPECT_TRUE(platRemove((dir / "e1.mu~").c_str()));
    EXPECT_FALSE(lookUp(dir / "E1.MU~"));
    EXPECT_TRUE(lookUp(backup));  // as given: the host says it is there
    EXPECT_EQ(opened, std::vector<std::string>{folder});
    posixCalls = kRealPosixCalls;
  }
}

// Hundreds of names made and most of them removed again, as a long run's temporary files
// are: the room of the removed ones is taken back while the rest stay found, in their case.
TEST_F(ListingPosixTest, ALongRunsNamesStayFoundAsTheirRoomIsTakenBack) {
  TempDir dir;
  for (const char* name : {"A.MAP", "b.map", "C.MA5"}) Write(dir / name);
  posixCalls = Counting();
  ASSERT_EQ(Search(listFindFirst, dir / "*").names.size(), 3u);
  const std::string folder = dir.path() + "/";
  auto named = [&](int i, const char* ext) {
    char name[16];
    std::snprintf(name, sizeof name, "T%03d.%s", i, ext);
    return folder + name;
  };
  for (int i = 0; i < 600; ++i) {
    const int h = platCreateNew(named(i, "mu~").c_str());
    ASSERT_NE(h, -1);
    platClose(h);
    if (i % 10 != 0) {
      ASSERT_TRUE(platRemove(named(i, "mu~").c_str()));
    }
  }
  char found[kPathSize];
  for (int i = 0; i < 600; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(listExistsAnyCase(named(i, "MU~").c_str(), folder.size(), found, sizeof found),
              i % 10 == 0);
    if (i % 10 == 0) {
      EXPECT_EQ(std::string(found), named(i, "mu~"));
    }
  }
  for (const char* name : {"a.map", "B.MAP", "c.ma5"})
    EXPECT_TRUE(listExistsAnyCase((folder + name).c_str(), folder.size(), found, sizeof found));
  EXPECT_EQ(opened.size(), 1u);
}

// Names of many lengths, in cases that share their forms, made, renamed and removed in a
// long, fixed order of steps, as a run and its neighbours' names might: the listing's index
// grows, its records of one form come and go in any order and its removed room is taken back,
// and after every step each name is found in any case exactly as the folder holds it.
TEST_F(ListingPosixTest, EveryLookUpFollowsALongMixOfNamesMadeRenamedAndRemoved) {
  TempDir dir;
  const std::string folder = dir.path() + "/";
  std::vector<std::string> pool;  // four spellings of each of 30 forms, of 4 to 13 bytes
  for (int i = 0; i < 30; ++i) {
    const std::string stem =
        "n" + std::string(static_cast<std::size_t>(i % 10), 'x') + std::to_string(i);
    std::string upper = stem;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    pool.insert(pool.end(), {stem + ".mu~", upper + ".MU~", stem + ".MU~", upper + ".mu~"});
  }
  std::set<std::string> held = {pool[1], pool[6]};
  for (const std::string& name : held) Write(dir / name);
  posixCalls = Counting();
  ASSERT_EQ(Search(listFindFirst, dir / "*").names.size(), held.size());

  auto sameForm = [](const std::string& a, const std::string& b) { return platSameName(a, b); };
  std::uint32_t random = 12345;
  auto next = [&random](std::size_t n) {
    random ^= random << 13, random ^= random >> 17, random ^= random << 5;
    return random % n;
  };
  char found[kPathSize];
  for (int step = 0; step < 4000; ++step) {
    const std::string& name = pool[next(pool.size())];
    const std::string& other = pool[next(pool.size())];
    const std::string path = folder + name;
    if (!held.count(name)) {
      const int h = platCreateNew(path.c_str());
      ASSERT_NE(h, -1) << name;
      platClose(h);
      held.insert(name);
    } else if (!held.count(other) && step % 3 != 0) {
      ASSERT_EQ(platRenameNoReplace(path.c_str(), (folder + other).c_str()), RenameResult::kDone);
      held.erase(name);
      held.insert(other);
    } else {
      ASSERT_TRUE(platRemove(path.c_str())) << name;
      held.erase(name);
    }
    for (const std::string& asked : pool) {
      const auto stored = held.count(asked)
                              ? held.find(asked)
                              : std::find_if(held.begin(), held.end(), [&](const std::string& h) {
                                  return sameForm(h, asked);
                                });
      found[0] = '\0';
      const bool exists =
          listExistsAnyCase((folder + asked).c_str(), folder.size(), found, sizeof found);
      ASSERT_EQ(exists, stored != held.end()) << "step " << step << ": " << asked;
      if (!exists) continue;
      const std::string as(found + folder.size());
      ASSERT_TRUE(held.count(as) && sameForm(as, asked)) << "step " << step << ": " << asked;
    }
  }
  EXPECT_EQ(opened, std::vector<std::string>{folder});
}

// A folder that cannot be listed is tried once per run, and every search in it says so; a
// look-up in any case there is the host's, as it is in a folder the run never searched.
TEST_F(ListingPosixTest, AFolderThatCannotBeListedIsTriedOnce) {
  TempDir dir;
  Write(dir / "E1.MAP");
  Write(dir / "e1.ma5");
  posixCalls =
      Counting({.call = faultyseam::kOpendir, .n = 1, .persistent = true, .error = EACCES});
  EXPECT_EQ(Search(listFindFirst, dir / "*").result, kFindAccessDenied);
  EXPECT_EQ(Search(listFindFirst, dir / "E1.MAP").result, kFindAccessDenied);
  EXPECT_EQ(opened.size(), 1u);
  posixCalls = Counting();
  char found[kPathSize];
  const std::string folder = dir.path() + "/";
  EXPECT_TRUE(listExistsAnyCase((dir / "E1.MA5").c_str(), folder.size(), found, sizeof found));
  EXPECT_EQ(std::string(found), dir / "e1.ma5");
  EXPECT_EQ(opened.size(), 2u);  // the host's own pass over the folder
}

// A folder that cannot be identified is read under each spelling of it, and a search under
// any of them finds what the folder gives.
TEST_F(ListingPosixTest, AFolderThatCannotBeIdentifiedIsReadUnderEachSpelling) {
  TempDir dir;
  Write(dir / "E1.MAP");
  for (bool identified : {true, false}) {
    SCOPED_TRACE(identified ? "identified" : "its identity failing");
    listForget();
    opened.clear();
    posixCalls = Counting();
    if (!identified) posixCalls.fstatat = FstatatNotIdentifying;
    for (const std::string& folder : {dir.path() + "/", dir.path() + "/./", dir.path() + "//"})
      EXPECT_EQ(Search(listFindFirst, folder + "e1.*").names, std::vector<std::string>{"E1.MAP"});
    EXPECT_EQ(opened.size(), identified ? 1u : 3u);
  }
}

#endif

}  // namespace
