// The restore end to end: which maps get their originals back, what each line and record says,
// the switches a restore takes and refuses, and a conversion undone to the byte, name and time.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/batch.h"
#include "support/tool.h"

namespace {

using testutil::Bytes;
using testutil::TempDir;
using tool::Switch;

// Two unrelated version-5 images. Rows that need a mismatch pair a map made from one with a backup
// holding the other.
const Bytes kE1 = mapgen::WorkedExample().Image();
const Bytes kE2 = mapgen::RandomMap(3, 14, 50, 12).Image();
// These stay below kE1 and kE2: namespace-scope objects in one file are initialised in the order
// they are written, so moved up, Converted would be handed an image not yet built.
const Bytes kE1v6 = batch::Converted(kE1);
const Bytes kE2v6 = batch::Converted(kE2);

using Files = std::map<std::string, Bytes>;

// Splits at each newline and keeps empty lines, but drops text after the last newline: "a\n\nb"
// gives "a" and "", and no "b". An unterminated last line of the tool therefore shows up as a
// missing line in the comparisons.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, eol = 0; (eol = out.find('\n', at)) != std::string::npos; at = eol + 1)
    lines.push_back(out.substr(at, eol - at));
  return lines;
}

// Runs the tool in `dir`: its exit code and its lines, the banner's cut off where there is one.
struct Outcome {
  int exitCode;
  std::vector<std::string> lines;
};
// The names in `args` are relative to the folder, so the expected lines can hold bare names such
// as E1.MAP and no temporary path.
Outcome RunTool(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {MAPUP6_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  const testutil::RunResult r = testutil::Run(argv, tool::In(dir.path()));
  std::string out = r.out;
  // rfind with position 0 is a test for a prefix. Just the banner's own line is cut. If the output
  // had no newline, npos + 1 wraps to 0 and nothing is erased.
  if (out.rfind(tool::kBanner, 0) == 0) out.erase(0, out.find('\n') + 1);
  return {r.exitCode, Lines(out)};
}

void Write(const TempDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) testutil::WriteBytes(dir / name, bytes);
}

// Each case: the folder before, the arguments after the restore switch, the lines, the exit
// code and the folder after.
struct Row {
  const char* name;
  Files before;
  std::vector<std::string> args;
  // Compared whole and in order, so an extra line fails a row just as a missing one does. The
  // banner is already gone.
  std::vector<std::string> lines;
  // In these rows 1 means that a map failed, or would fail under -n; a skipped map alone leaves 0.
  int exitCode;
  // The complete folder, not just the files of interest: a backup or set-aside map that the run
  // should have removed fails the row.
  Files after;
};

// The summary line is expected in the rows with -n or -k. In the -k row, A.MAP has no backup,
// B.MAP is version 5 and C.MAP has its backup, which gives "1 restored, 1 skipped, 1 failed". The
// failure's line comes twice there, once when it happens and again just before the summary, and -q
// keeps both.
std::vector<Row> Rows() {
  // A std::string rather than a literal, so that the row using it can join it to its line with +.
  const std::string zeros = "(the map was no map: zeros where its header was)";
  return {
      {"a converted map: its original back under its name, the backup gone",
       {{"E1.MAP", kE1v6}, {"E1.MA5", kE1}},
       {"E1.MAP"},
       {"E1.MAP restored from E1.MA5"},
       0,
       {{"E1.MAP", kE1}}},
      {"the map's own letter case, whatever the backup's",
       {{"e2m001.map", kE1v6}, {"e2m001.MA5", kE1}},
       {"e2m001.map"},
       {"e2m001.map restored from e2m001.MA5"},
       0,
       {{"e2m001.map", kE1}}},
      {"no map at all beside a whole backup, as a disk that dropped its writes leaves it",
       {{"E1.MAP", Bytes(kE1v6.size(), 0)}, {"E1.MA5", kE1}},
       {"E1.MAP"},
       {"E1.MAP restored from E1.MA5 " + zeros},
       0,
       {{"E1.MAP", kE1}}},
      {"a map cut short beside a whole backup",
       {{"E1.MAP", Bytes(kE1v6.begin(), kE1v6.begin() + 5)}, {"E1.MA5", kE1}},
       {"E1.MAP"},
       {"E1.MAP restored from E1.MA5 (the map was no map: cut short)"},
       0,
       {{"E1.MAP", kE1}}},
      {"a map edited since its conversion: left as it is with its backup",
       {{"E1.MAP", kE2v6}, {"E1.MA5", kE1}},
       {"E1.MAP"},
       {"E1.MAP src\\mapup6 (821): not the conversion of its backup E1.MA5 (changed since it "
        "was converted?): left as it is, with its backup (for the original anyway, move E1.MAP "
        "away, then rename E1.MA5 to E1.MAP)"},
       1,
       {{"E1.MAP", kE2v6}, {"E1.MA5", kE1}}},
      {"a version-5 map: not converted",
       {{"E1.MAP", kE1}},
       {"E1.MAP"},
       {"E1.MAP not converted, skipping (version 5)"},
       0,
       {{"E1.MAP", kE1}}},
      {"a version-6 map without a backup",
       {{"E1.MAP", kE1v6}},
       {"E1.MAP"},
       {"E1.MAP src\\mapup6 (820): no backup to restore"},
       1,
       {{"E1.MAP", kE1v6}}},
      {"a backup that is no whole version-5 map: both left as they are",
       {{"E1.MAP", kE1v6}, {"E1.MA5", Bytes(kE1.begin(), kE1.end() - 1)}},
       {"E1.MAP"},
       {"E1.MAP src\\mapup6 (822): its backup E1.MA5 is not a whole version-5 map, or cannot be "
        "read: both are left as they are"},
       1,
       {{"E1.MAP", kE1v6}, {"E1.MA5", Bytes(kE1.begin(), kE1.end() - 1)}}},
      {"the backup of another extension's map is that map's: only the map it converts to gets it",
       {{"E1.BAK", kE1v6}, {"E1.MA5", kE1}, {"E1.MAP", kE2}},
       {"*.*"},
       {"E1.MA5 backup kept by an earlier run, skipping", "E1.BAK restored from E1.MA5",
        "E1.MAP not converted, skipping (version 5)"},
       0,
       {{"E1.BAK", kE1}, {"E1.MAP", kE2}}},
      {"a restore stopped between its renames is finished from what it set aside",
       {{"E1.MR~", kE1v6}, {"E1.MA5", kE1}},
       {"*"},
       {"*.MAP not found",
        "E1.MAP restored from E1.MA5 (finished, left by an interrupted restore)"},
       0,
       {{"E1.MAP", kE1}}},
      {"a restore stopped after its renames: the map set aside goes once it is proven",
       {{"E1.MAP", kE1}, {"E1.MR~", kE1v6}, {"E2.MAP", kE2}, {"E2.MR~", kE1v6}},
       {"*.MAP"},
       {"E1.MR~ left by an interrupted run", "E2.MR~ left by an interrupted run",
        "E1.MAP restored (finished: E1.MR~ left by an interrupted restore is removed)",
        "E2.MAP not converted, skipping (version 5)"},
       0,
       {{"E1.MAP", kE1}, {"E2.MAP", kE2}, {"E2.MR~", kE1v6}}},
      {"the same under -n: said, nothing changed",
       {{"E1.MAP", kE1}, {"E1.MR~", kE1v6}, {"E2.MAP", kE2}, {"E2.MR~", kE1v6}},
       {Switch("n"), "*.MAP"},
       {"E1.MR~ left by an interrupted run", "E2.MR~ left by an interrupted run",
        std::string("E1.MAP would be restored (finished: E1.MR~ left by an interrupted ") +
            "restore is to be removed)",
        "E2.MAP not converted, skipping (version 5)", "1 would restore, 1 skipped, 0 would fail"},
       0,
       {{"E1.MAP", kE1}, {"E1.MR~", kE1v6}, {"E2.MAP", kE2}, {"E2.MR~", kE1v6}}},
      {"without -k the first failure ends the run, the maps after it as they were",
       {{"A.MAP", kE1v6}, {"B.MAP", kE2v6}, {"C.MAP", kE2v6}, {"C.MA5", kE2}},
       {"*"},
       {"A.MAP src\\mapup6 (820): no backup to restore", tool::kStopped},
       1,
       {{"A.MAP", kE1v6}, {"B.MAP", kE2v6}, {"C.MAP", kE2v6}, {"C.MA5", kE2}}},
      {"-k goes on past each failure and sums up",
       {{"A.MAP", kE1v6}, {"B.MAP", kE2}, {"C.MAP", kE2v6}, {"C.MA5", kE2}},
       {Switch("k"), "*"},
       {"A.MAP src\\mapup6 (820): no backup to restore",
        "B.MAP not converted, skipping (version 5)", "C.MAP restored from C.MA5",
        "A.MAP src\\mapup6 (820): no backup to restore", "1 restored, 1 skipped, 1 failed"},
       1,
       {{"A.MAP", kE1v6}, {"B.MAP", kE2}, {"C.MAP", kE2}}},
      {"-n says what would be done and changes nothing",
       {{"A.MAP", kE1v6}, {"A.MA5", kE1}, {"B.MAP", kE2v6}},
       {Switch("n"), "*"},
       {"A.MAP would be restored from A.MA5", "B.MAP src\\mapup6 (820): no backup to restore",
        "B.MAP src\\mapup6 (820): no backup to restore",
        "1 would restore, 0 skipped, 1 would fail"},
       1,
       {{"A.MAP", kE1v6}, {"A.MA5", kE1}, {"B.MAP", kE2v6}}},
      {"-q keeps only what needs a look",
       {{"A.MAP", kE1v6}, {"A.MA5", kE1}, {"B.MAP", kE2v6}},
       {Switch("kq"), "*"},
       {"B.MAP src\\mapup6 (820): no backup to restore",
        "B.MAP src\\mapup6 (820): no backup to restore", "1 restored, 0 skipped, 1 failed"},
       1,
       {{"A.MAP", kE1}, {"B.MAP", kE2v6}}},
  };
}

TEST(RestoreRunTest, Table) {
  for (const Row& row : Rows()) {
    // Names the row in a failure message, since the checks below are the same lines for each row.
    SCOPED_TRACE(row.name);
    // A new folder for each row, so that nothing one restore leaves can reach the next.
    TempDir dir;
    Write(dir, row.before);
    std::vector<std::string> args = {"--restore"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const Outcome r = RunTool(dir, args);
    // EXPECT rather than ASSERT: a row with wrong lines still reports its exit code and folder,
    // and the later rows still run.
    EXPECT_EQ(r.lines, row.lines);
    EXPECT_EQ(r.exitCode, row.exitCode);
    EXPECT_EQ(testutil::Snapshot(dir.path()), row.after);
  }
}

// The records a front end reads, one per map, and the summary with the restore's counts.
TEST(RestoreRunTest, RecordsForFrontEnds) {
  TempDir dir;
  // One map for each outcome: A has its backup, B is still version 5, C is converted but has no
  // backup.
  Write(dir, {{"A.MAP", kE1v6}, {"A.MA5", kE1}, {"B.MAP", kE2}, {"C.MAP", kE2v6}});
  const Outcome r = RunTool(dir, {Switch("u"), "--porcelain", Switch("k"), "*"});
  // Fields are parted by tabs. The queue counts 3 for four files, as the backup A.MA5 is not a map
  // of its own, and the three outcomes add up to the same 3.
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         "queued\t3",
                         "restored\tA.MAP",
                         "skipped\tB.MAP\tnot converted (version 5)",
                         "failed\tC.MAP\t820\tno backup to restore",
                         "summary\trestored=1\tskipped=1\tfailed=1",
                     }));
  EXPECT_EQ(r.exitCode, 1);
}

// Switches that ask for what cannot be done at once are refused before anything is done.
TEST(RestoreRunTest, SwitchesThatCannotGoTogetherAreRefused) {
  // The second row never writes --restore, yet its line names it: -u asks for a restore by itself,
  // as the records test also relies on. In the third, -k is given too but the line blames just -t
  // and -n.
  const struct {
    std::vector<std::string> args;
    std::string line;
  } rows[] = {
      {{Switch("t"), "--restore"},
       Switch("t") + " cannot go with --restore: a check changes nothing; check and restore in "
                     "two runs"},
      {{Switch("tu")},
       Switch("t") + " cannot go with --restore: a check changes nothing; check and restore in "
                     "two runs"},
      {{Switch("t"), Switch("n"), Switch("k")},
       Switch("t") + " cannot go with " + Switch("n") +
           ": a check changes nothing already; leave out " + Switch("n")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    TempDir dir;
    // A pair that would restore without trouble, so a run that went ahead despite the refusal
    // would change the folder and fail the last check.
    Write(dir, {{"E1.MAP", kE1v6}, {"E1.MA5", kE1}});
    std::vector<std::string> args = row.args;
    args.push_back("E1.MAP");
    const Outcome r = RunTool(dir, args);
    EXPECT_EQ(r.lines, std::vector<std::string>{row.line});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(testutil::Snapshot(dir.path()), (Files{{"E1.MAP", kE1v6}, {"E1.MA5", kE1}}));
  }
}

// A conversion undone: the folder is as it was before, to the byte, and each map is its
// original file again, with its mode (a read-only mark on Windows) and times.
TEST(RestoreRunTest, AConversionUndoneLeavesTheFolderAsItWas) {
  TempDir dir;
  Write(dir, {{"A.MAP", kE1}, {"b.map", kE2}, {"NOTE.TXT", {'h', 'i'}}});
  std::filesystem::create_directory(testutil::FsPath(dir / "SUB"));
  testutil::WriteBytes(dir / "SUB/C.MAP", kE2);
  namespace fs = std::filesystem;
  // Called once before the conversion and once after the restore. A rename keeps a file's write
  // time while a rewritten copy gets a new one, so equal times show that the original itself came
  // back.
  const auto times = [&] {
    std::map<std::string, fs::file_time_type> t;
    for (const char* name : {"A.MAP", "b.map", "SUB/C.MAP"})
      t[name] = fs::last_write_time(testutil::FsPath(dir / name));
    return t;
  };
  // Done after the files are written and before the first snapshot. An unusual mode is needed
  // here: with the default one, a file made anew could match by chance.
  fs::permissions(testutil::FsPath(dir / "A.MAP"), fs::perms::owner_read | fs::perms::group_read);
  const auto before = testutil::Snapshot(dir.path());
  const auto timesBefore = times();
  // Read back instead of reusing the value set above, because a platform may store less than it
  // was asked for.
  const fs::perms mode = fs::status(testutil::FsPath(dir / "A.MAP")).permissions();
  ASSERT_EQ(RunTool(dir, {Switch("r"), "."}).exitCode, 0);
  // Guards against an empty proof: had the conversion changed nothing, the comparisons after the
  // restore would hold without any restoring.
  ASSERT_NE(testutil::Snapshot(dir.path()), before);
  const Outcome r = RunTool(dir, {Switch("r"), "--restore", "."});
  EXPECT_EQ(r.exitCode, 0) << testing::PrintToString(r.lines);
  // Covers the contents and names, including that no backup stays behind; times and mode need the
  // two checks that follow.
  EXPECT_EQ(testutil::Snapshot(dir.path()), before) << testing::PrintToString(r.lines);
  EXPECT_EQ(times(), timesBefore);
  EXPECT_EQ(fs::status(testutil::FsPath(dir / "A.MAP")).permissions(), mode);
}

}  // namespace
