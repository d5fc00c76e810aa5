// What a second run does with what an interrupted one left, with the real binary: it finishes
// only what the bytes prove to be this tool's own work, and leaves anything else untouched,
// naming it. Backup and temporary names count as taken in any letter case.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mapgen.h"
#include "support/batch.h"
#include "support/tool.h"

namespace {

using namespace batch;
using testutil::Snapshot;
using testutil::WriteBytes;

const Bytes kV5 = mapgen::WorkedExample().Image();
const Bytes kV6 = Converted(kV5);

Bytes Prefix(const Bytes& b, std::size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// `b` at its whole length with its bytes from `n` on zeros: what a power cut may leave of a
// file whose length reached the device before the rest of its bytes.
Bytes ZeroedFrom(const Bytes& b, std::size_t n) {
  Bytes z = b;
  std::fill(z.begin() + static_cast<std::ptrdiff_t>(n), z.end(), 0);
  return z;
}

// A folder as a run left it, the arguments of the next run, and what that run must leave.
struct Case {
  const char* name;
  Files before;
  std::vector<std::string> args;
  std::string out;
  Files after;  // empty: the folder is left exactly as it was
  int exitCode = 0;
};

void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  for (const auto& [name, bytes] : c.before) WriteBytes(dir / name, bytes);
  const tool::Outcome r = tool::Run(dir.path(), c.args);
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(Snapshot(dir.path()), c.after.empty() ? c.before : c.after);
}

const std::string kLeftover = "X.MU~ left by an interrupted run\n";
const std::string kConverted = "X.MAP => X.MAP OK.\n";
const std::string kFinished =
    "X.MAP => X.MAP OK. (finished from X.MU~, left by an interrupted run)\n";

TEST(Recovery, APrefixOfTheNewImageBesideTheOriginalIsRemovedAndTheMapConverted) {
  const Files done = {{"X.MAP", kV6}, {"X.MA5", kV5}};
  for (std::size_t n :
       {std::size_t{0}, std::size_t{1}, kV6.size() / 2, kV6.size() - 1, kV6.size()}) {
    SCOPED_TRACE(n);
    Check({"upper case",
           {{"X.MAP", kV5}, {"X.MU~", Prefix(kV6, n)}},
           {"*"},
           kLeftover + kConverted,
           done});
    Check({"the leftover in another case",
           {{"X.MAP", kV5}, {"x.mu~", Prefix(kV6, n)}},
           {"x"},
           "x.mu~ left by an interrupted run\n" + kConverted,
           done});
    Check({"its whole length, the bytes after the prefix zeros",
           {{"X.MAP", kV5}, {"X.MU~", ZeroedFrom(kV6, n)}},
           {"*"},
           kLeftover + kConverted,
           done});
  }
}

TEST(Recovery, TheWholeNewImageBesideTheBackupBecomesTheMap) {
  const Files between = {{"X.MA5", kV5}, {"X.MU~", kV6}, {"Y.MAP", kV5}};
  const Files done = {{"X.MA5", kV5}, {"X.MAP", kV6}, {"Y.MA5", kV5}, {"Y.MAP", kV6}};
  const std::string y = "Y.MAP => Y.MAP OK.\n";
  Check({"found by a wildcard", between, {"*"}, y + kFinished, done});
  Check({"found through a name whose map is missing",
         between,
         {"x", "y"},
         "x.MAP not found\n" + kFinished + y,
         done});
  Check({"backup and leftover in lower case",
         {{"x.ma5", kV5}, {"x.mu~", kV6}},
         {"X.MAP"},
         "X.MAP not found\nx.MAP => x.MAP OK. (finished from x.MU~, left by an interrupted run)\n",
         {{"x.ma5", kV5}, {"x.MAP", kV6}}});
}

TEST(Recovery, WhatIsNotProvenIsNamedAndLeftAlone) {
  const std::string notProven =
      "*.MAP not found\nX.MAP not found; X.MU~ left by an interrupted run is not the conversion of "
      "X.MA5: left "
      "alone (move X.MU~ away, rename X.MA5 to X.MAP, run again)\n";
  Bytes changed = kV6;
  changed[100] = kV6[100] == 0xAA ? 0x55 : 0xAA;  // neither its own byte nor a zero
  const Bytes other6 = Converted(mapgen::RandomMap(1, 3, 20, 5, 0).Image());
  Check({"a part of the new map only",
         {{"X.MA5", kV5}, {"X.MU~", Prefix(kV6, 600)}},
         {"*"},
         notProven,
         {}});
  Check({"one byte changed", {{"X.MA5", kV5}, {"X.MU~", changed}}, {"*"}, notProven, {}});
  Check({"its whole length, but its end zeros",
         {{"X.MA5", kV5}, {"X.MU~", ZeroedFrom(kV6, 600)}},
         {"*"},
         notProven,
         {}});
  Check({"the new map of another original",
         {{"X.MA5", kV5}, {"X.MU~", other6}},
         {"*"},
         notProven,
         {}});
  Check({"a backup that is not a version-5 map",
         {{"X.MA5", kV6}, {"X.MU~", kV6}},
         {"*"},
         notProven,
         {}});
  Check({"no backup",
         {{"X.MU~", kV6}},
         {"*"},
         "*.MAP not found\nX.MAP not found; X.MU~ left by an interrupted run has no X.MA5 beside "
         "it: left alone "
         "(if it is the new map, rename it to X.MAP)\n",
         {}});
  Check({"a pattern that does not tell the map's extension",
         {{"X.MA5", kV5}, {"X.MU~", kV6}},
         {"*.M?P"},
         "*.M?P not found\n" + kLeftover,
         {}});
  Check({"beside the original, not a part of its new image",
         {{"X.MAP", kV5}, {"X.MU~", changed}},
         {"*"},
         kLeftover +
             "X.MAP => X.MAP src\\mapup6 (795): MU~ file of an interrupted run is in the way\n",
         {},
         1});
}

// A conversion that finds what an interrupted restore left finishes the restore by its own
// rule, then converts: before the restore's renames a set-aside file of the map's own bytes,
// or of no map, goes; after them, the set-aside conversion of the original goes and the
// original is converted again. Any other file of that name stays, as it is.
TEST(Recovery, AConversionFinishesWhatAnInterruptedRestoreLeftByTheRestoresRule) {
  const Files converted = {{"X.MAP", kV6}, {"X.MA5", kV5}};
  const std::string setAside = "X.MR~ left by an interrupted run\n";
  const std::string skipped = "X.MAP not expected format, skipping (already version 6)\n";
  const Bytes other6 = Converted(mapgen::RandomMap(1, 3, 20, 5, 0).Image());
  Check({"stopped between the renames",
         {{"X.MA5", kV5}, {"X.MR~", kV6}},
         {"*"},
         "*.MAP not found\n" + kConverted,
         converted});
  Check({"stopped after the renames",
         {{"X.MAP", kV5}, {"X.MR~", kV6}},
         {"*"},
         setAside + kConverted,
         converted});
  Check({"stopped before the renames, the map set aside as its own bytes",
         {{"X.MAP", kV6}, {"X.MA5", kV5}, {"X.MR~", kV6}},
         {"*"},
         setAside + skipped,
         converted});
  Check({"stopped before the renames, an empty placeholder",
         {{"X.MAP", kV6}, {"X.MA5", kV5}, {"X.MR~", {}}},
         {"*"},
         setAside + skipped,
         converted});
  Check({"beside the original, another map's conversion",
         {{"X.MAP", kV5}, {"X.MR~", other6}},
         {"*"},
         setAside + kConverted,
         {{"X.MAP", kV6}, {"X.MA5", kV5}, {"X.MR~", other6}}});
  Check({"beside the converted map, another map's conversion",
         {{"X.MAP", kV6}, {"X.MA5", kV5}, {"X.MR~", other6}},
         {"*"},
         setAside + skipped,
         {}});
  Check({"under -n nothing changes",
         {{"X.MAP", kV5}, {"X.MR~", kV6}},
         {tool::Switch("n"), "*"},
         setAside + "X.MAP => X.MAP would convert\n1 would convert, 0 skipped, 0 would fail\n",
         {}});
}

#ifndef _WIN32
// Where a rename takes two steps (a hard link and an unlink, or an empty placeholder and a
// rename over it), a cut between them leaves a second name or an empty file: removed, since
// it holds no byte of its own, and the map finished.
TEST(Recovery, TheTraceOfARenameCutShortIsRemoved) {
  const Files done = {{"X.MAP", kV6}, {"X.MA5", kV5}};
  const struct {
    const char* name;
    Files before;
    const char* linkFrom;  // a second name of it, given as `linkTo`
    const char* linkTo;
    std::string out;
  } cases[] = {
      {"the backup a second name of the map", {{"X.MAP", kV5}}, "X.MAP", "X.MA5", kConverted},
      {"the backup an empty placeholder",
       {{"X.MAP", kV5}, {"X.MA5", {}}},
       nullptr,
       nullptr,
       kConverted},
      {"the map a second name of the new map",
       {{"X.MA5", kV5}, {"X.MU~", kV6}},
       "X.MU~",
       "X.MAP",
       kLeftover + kFinished},
      {"the map an empty placeholder",
       {{"X.MA5", kV5}, {"X.MU~", kV6}, {"X.MAP", {}}},
       nullptr,
       nullptr,
       kLeftover + kFinished},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, bytes] : c.before) WriteBytes(dir / name, bytes);
    if (c.linkFrom) {
      ASSERT_EQ(link((dir / c.linkFrom).c_str(), (dir / c.linkTo).c_str()), 0);
    }
    const tool::Outcome r = tool::Run(dir.path(), {"*"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(Snapshot(dir.path()), done);
  }
}

// The map and its temporary name one file, with no original beside them: not what the run can
// prove its own, and not missing either: the line says what is there.
TEST(Recovery, AMapThatIsAlsoItsTemporaryFileIsNamedAsItIs) {
  TempDir dir;
  WriteBytes(dir / "X.MU~", kV6);
  ASSERT_EQ(link((dir / "X.MU~").c_str(), (dir / "X.MAP").c_str()), 0);
  const tool::Outcome r = tool::Run(dir.path(), {"X"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "X.MU~ left by an interrupted run\n"
            "X.MAP is also named X.MU~, as an interrupted run may leave it, but has no X.MA5 "
            "beside it: left alone (if it is the map you want, remove the name X.MU~)\n");
  EXPECT_EQ(Snapshot(dir.path()), (Files{{"X.MAP", kV6}, {"X.MU~", kV6}}));
}
#endif

TEST(Recovery, ABackupNameTakenInAnyCaseStopsTheMapUntouched) {
  Check({"lower-case backup",
         {{"E1.MAP", kV5}, {"e1.ma5", Bytes{1, 2, 3}}},
         {"E1.MAP"},
         "E1.MAP => E1.MAP src\\mapup6 (790): MA5 backup file already exists: e1.ma5 (the file "
         "e1.ma5 may hold the only original of this map: keep it, move it to another folder, then "
         "run again)\n",
         {},
         1});
}

}  // namespace
