// What a failing disk leaves, as each run tells it: a map that is no longer a map beside the
// whole original in its backup (zeros where a dropped write should be, a file cut to nothing,
// other bytes), and a version-5 map cut short, which no run can convert.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mapfile.h"
#include "mapgen.h"
#include "support/batch.h"
#include "support/testutil.h"
#include "support/tool.h"

namespace {

using testutil::Bytes;
using testutil::TempDir;
using tool::Switch;

// These constants are built at start-up in the order they stand: the converted map needs the
// original, and the zeros need the converted map's length. Keep that order.
const Bytes kOriginal = mapgen::RandomMap(5, 20, 60, 30, 1).Image();
const Bytes kConverted = batch::Converted(kOriginal);
const Bytes kZeros(kConverted.size(), 0);  // a disk that dropped every write of the new map
const Bytes kText = {'n', 'o', 't', ' ', 'a', ' ', 'm', 'a', 'p', '\n'};
// One byte short is the smallest cut. As the map itself it still reads as version 5 but cannot be
// converted; as a backup it no longer counts as the whole original.
const Bytes kCutOriginal(kOriginal.begin(), kOriginal.end() - 1);

// The original with more sectors than the tables hold.
Bytes TooManySectors() {
  // Only the count in the header part changes, to 1025; no sector records are added to go with it.
  // The check is expected to answer with the limit of 1024 all the same, not with a file cut
  // short.
  Bytes map = kOriginal;
  const auto sectors = static_cast<mapup6::ushort>(mapup6::kMaxSectors + 1);
  // INFO5 follows HEADER5 directly, so the field's place is the sum of the two offsets. As many
  // bytes are written as `sectors` has, so its type must keep the width of the field.
  std::memcpy(map.data() + sizeof(mapup6::HEADER5) + offsetof(mapup6::INFO5, numsectors), &sectors,
              sizeof sectors);
  return map;
}

// Shared by the conversion's error line, the check's line and the failed record, which differ only
// in what comes before it. It fits only a backup named E1.MA5; the cases with e1.ma5 spell out
// their own text.
const std::string kRestoreE1 =
    "its backup E1.MA5 holds the original: mapup6 --restore E1.MAP puts it back";

struct Case {
  const char* name;
  // Both what the folder holds before the run and what it must hold after it.
  std::vector<std::pair<std::string, Bytes>> files;
  std::vector<std::string> args;
  std::string out;  // after the banner; with --porcelain, all of it
  int exitCode;
};

std::vector<Case> Cases() {
  // A run under -k or -n is expected to give this line twice, once when the map fails and again
  // ahead of the closing counts, so those cases join it to itself.
  const std::string failedZeros =
      "E1.MAP src\\mapup6 (690): no longer a map (zeros where its header was): " + kRestoreE1 +
      "\n";
  // What stands beside the file decides. Zeros beside the whole original give error 690 and exit
  // code 1; the same zeros beside nothing, or beside a backup one byte short, are skipped with
  // exit code 0. The reason in parentheses follows the content: an empty file is cut short, zeros
  // stand where the header was, and text has no map header. The backup with 1025 sectors does not
  // convert, so the three-byte map beside it gets the ordinary read error 14 and no hint to
  // restore.
  return {
      // A map that is no longer a map beside a whole original.
      {"zeros over the map's length: a conversion run",
       {{"E1.MAP", kZeros}, {"E1.MA5", kOriginal}},
       {"*.MAP"},
       failedZeros,
       1},
      {"the same under -k, in the summary's failed count",
       {{"E1.MAP", kZeros}, {"E1.MA5", kOriginal}},
       {Switch("k"), "*.MAP"},
       failedZeros + failedZeros + "0 converted, 0 skipped, 1 failed\n",
       1},
      {"the same under -n",
       {{"E1.MAP", kZeros}, {"E1.MA5", kOriginal}},
       {Switch("n"), "*.MAP"},
       failedZeros + failedZeros + "0 would convert, 0 skipped, 1 would fail\n",
       1},
      {"the same checked",
       {{"E1.MAP", kZeros}, {"E1.MA5", kOriginal}},
       {Switch("t"), "*.MAP"},
       "E1.MAP: damaged (zeros where its header was), " + kRestoreE1 +
           "\n0 intact, 1 damaged, 0 not converted\n",
       1},
      {"an empty map beside its backup in another case, checked",
       {{"E1.MAP", {}}, {"e1.ma5", kOriginal}},
       {Switch("t"), "E1"},
       "E1.MAP: damaged (cut short), its backup e1.ma5 holds the original: mapup6 --restore "
       "E1.MAP puts it back\n0 intact, 1 damaged, 0 not converted\n",
       1},
      {"an empty map beside its backup in another case, converted",
       {{"E1.MAP", {}}, {"e1.ma5", kOriginal}},
       {"E1"},
       "E1.MAP src\\mapup6 (690): no longer a map (cut short): its backup e1.ma5 holds the "
       "original: mapup6 --restore E1.MAP puts it back\n",
       1},
      {"other bytes in place of the map, converted",
       {{"E1.MAP", kText}, {"E1.MA5", kOriginal}},
       {"E1"},
       "E1.MAP src\\mapup6 (690): no longer a map (no map header): " + kRestoreE1 + "\n",
       1},
      {"records of the check",
       {{"E1.MAP", kZeros}, {"E1.MA5", kOriginal}, {"E2.MAP", kText}, {"E2.MA5", kOriginal}},
       {"--porcelain", Switch("t"), "*.MAP"},
       "queued\t2\n"
       "damaged\tE1.MAP\tzeros where its header was\tthe original in E1.MA5\n"
       "damaged\tE2.MAP\tno map header\tthe original in E2.MA5\n"
       "summary\tintact=0\tdamaged=2\tnot-converted=0\tunchecked=0\n",
       1},
      {"records of the conversion run",
       {{"E1.MAP", kZeros}, {"E1.MA5", kOriginal}},
       {"--porcelain", Switch("k"), "*.MAP"},
       "queued\t1\n"
       "failed\tE1.MAP\t690\tno longer a map (zeros where its header was): " +
           kRestoreE1 + "\nsummary\tconverted=0\tskipped=0\tfailed=1\n",
       1},
      // Without a whole original beside it, a file that is no map stays one to skip.
      {"zeros without a backup",
       {{"E1.MAP", kZeros}},
       {Switch("k"), "*.MAP"},
       "E1.MAP not expected format, skipping\n0 converted, 1 skipped, 0 failed\n",
       0},
      {"zeros without a backup, checked",
       {{"E1.MAP", kZeros}},
       {Switch("t"), "*.MAP"},
       "E1.MAP not expected format, skipping\n0 intact, 0 damaged, 0 not converted\n",
       0},
      {"zeros beside a backup cut short",
       {{"E1.MAP", kZeros}, {"E1.MA5", kCutOriginal}},
       {Switch("k"), "*.MAP"},
       "E1.MAP not expected format, skipping\n0 converted, 1 skipped, 0 failed\n",
       0},
      {"zeros beside a backup cut short, checked",
       {{"E1.MAP", kZeros}, {"E1.MA5", kCutOriginal}},
       {Switch("t"), "*.MAP"},
       "E1.MAP not expected format, skipping\n0 intact, 0 damaged, 0 not converted\n",
       0},
      {"a map cut to its first bytes beside a backup that does not convert",
       {{"E1.MAP", Bytes(kOriginal.begin(), kOriginal.begin() + 3)}, {"E1.MA5", TooManySectors()}},
       {"E1"},
       "E1.MAP src\\iob (14): Read buffer overflow (the map ends before its records do)\n",
       1},
      {"a version-6 map beside its original is not this case",
       {{"E1.MAP", kConverted}, {"E1.MA5", kOriginal}},
       {Switch("k"), "*.MAP"},
       "E1.MAP not expected format, skipping (already version 6)\n"
       "0 converted, 1 skipped, 0 failed\n",
       0},
      // A version-5 map that no run can convert.
      {"a version-5 map cut short, checked",
       {{"E1.MAP", kCutOriginal}, {"E2.MAP", kOriginal}},
       {Switch("t"), "*.MAP"},
       "E1.MAP: version 5, but cut short: it cannot be converted\n"
       "E2.MAP: not converted yet (version 5)\n0 intact, 1 damaged, 1 not converted\n",
       1},
      {"a version-5 map beyond the tables, checked",
       {{"E1.MAP", TooManySectors()}},
       {Switch("t"), "*.MAP"},
       "E1.MAP: version 5, but map has more than 1024 sectors (1025 sectors, at most 1024): it "
       "cannot be converted\n"
       "0 intact, 1 damaged, 0 not converted\n",
       1},
      {"records of the check of a version-5 map cut short",
       {{"E1.MAP", kCutOriginal}},
       {"--porcelain", Switch("t"), "*.MAP"},
       "queued\t1\n"
       "damaged\tE1.MAP\tversion 5, cut short\n"
       "summary\tintact=0\tdamaged=1\tnot-converted=0\tunchecked=0\n",
       1},
  };
}

// Each case gets a folder of its own, so neither files nor a backup of one case can change the
// verdict of the next.
TEST(FailingDiskTest, WhatADiskLeftIsToldAndCountedAndNothingChanges) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, bytes] : c.files) testutil::WriteBytes(dir / name, bytes);
    const auto before = testutil::Snapshot(dir.path());
    std::string out;
    int exitCode = 0;
    // Records come without a banner, so these cases start the program directly and compare its
    // whole output. The switch is looked for only in first place: a case that puts it later would
    // take the other branch.
    if (c.args[0] == "--porcelain") {
      testutil::RunOptions options;
      options.cwd = dir.path();
      // A DEBUG value inherited from the caller could add lines to standard output, as CONSOLE
      // does with a second copy of an error line, and the comparison would fail.
      options.env["DEBUG"] = std::nullopt;
      std::vector<std::string> argv = {MAPUP6_BIN};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      const testutil::RunResult r = testutil::Run(argv, options);
      out = r.out;
      exitCode = r.exitCode;
    } else {
      const tool::Outcome r = tool::Run(dir.path(), c.args);
      out = r.out;
      exitCode = r.exitCode;
    }
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(exitCode, c.exitCode);
    // Names and contents must match, so this also catches a temporary file left behind or a backup
    // moved back. A run may only tell how to restore the map, not do it.
    EXPECT_EQ(testutil::Snapshot(dir.path()), before);  // the original stays where it is
  }
}

}  // namespace
