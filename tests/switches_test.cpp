// The run's switches end to end: -k goes on past a map's own error and sums up, -n shows what
// the run would do and changes nothing on disk, -q keeps only what is not a success; alone and
// combined, short, long and (on Windows) behind "/".
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/batch.h"
#include "support/tool.h"

namespace {

using testutil::Bytes;
using testutil::TempDir;
using tool::Switch;

struct Outcome {
  int exitCode;
  bool banner;                     // the first line was the banner
  std::vector<std::string> lines;  // after the banner, where there is one
};

// Runs the tool in `dir`.
Outcome RunTool(const TempDir& dir, const std::vector<std::string>& args) {
  testutil::RunOptions options;
  options.cwd = dir.path();
  options.env["DEBUG"] = std::nullopt;
  std::vector<std::string> argv = {MAPUP6_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  const testutil::RunResult r = testutil::Run(argv, options);
  std::string out = r.out;
  const bool banner = out.rfind(tool::kBanner, 0) == 0;
  if (banner) out.erase(0, out.find('\n') + 1);
  EXPECT_EQ(out.find(tool::kBanner), std::string::npos) << out;
  Outcome outcome{r.exitCode, banner, {}};
  for (std::size_t at = 0, eol = 0; (eol = out.find('\n', at)) != std::string::npos; at = eol + 1)
    outcome.lines.push_back(out.substr(at, eol - at));
  EXPECT_TRUE(out.empty() || out.back() == '\n') << out;
  return outcome;
}

// --- A mixed folder -----------------------------------------------------------------------------

const Bytes kGood = mapgen::WorkedExample().Image();

Bytes TooManySectors() {
  mapgen::Map5 map = mapgen::WorkedExample();
  map.sectors.resize(1025, map.sectors[0]);
  return map.Image();
}

// Each map of the mixed folder, in name order, with the line the real run gives it.
const std::vector<std::pair<std::string, Bytes>> kMixed = {
    {"A.MAP", kGood},
    {"BIG.MAP", TooManySectors()},
    {"CUT.MAP", Bytes(kGood.begin(), kGood.end() - 1)},
    {"EMPTY.MAP", {}},
    {"GOOD.MAP", mapgen::RandomMap(5, 20, 60, 30).Image()},
    {"TEXT.MAP", {'n', 'o', ' ', 'm', 'a', 'p'}},
    {"V6.MAP", batch::Converted(kGood)},
};

const std::string kOkA = "A.MAP => A.MAP OK.";
const std::string kBig =
    "BIG.MAP src\\mapup6 (700): map has more than 1024 sectors (1025 sectors, at most 1024)";
const std::string kCut =
    "CUT.MAP src\\iob (14): Read buffer overflow (the map ends before its records do)";
const std::string kEmpty =
    "EMPTY.MAP src\\iob (14): Read buffer overflow (the map ends before its records do)";
const std::string kOkGood = "GOOD.MAP => GOOD.MAP OK.";
const std::string kText = "TEXT.MAP not expected format, skipping";
const std::string kV6 = "V6.MAP not expected format, skipping (already version 6)";

void WriteMixed(const TempDir& dir) {
  for (const auto& [name, bytes] : kMixed) testutil::WriteBytes(dir / name, bytes);
}

// Every entry below `dir` (and `dir` itself) with its bytes and the time of its last write:
// what a run that changes nothing must leave exactly as it was.
std::map<std::string, std::pair<Bytes, std::filesystem::file_time_type>> Look(const TempDir& dir) {
  namespace fs = std::filesystem;
  const fs::path root = testutil::FsPath(dir.path());
  std::map<std::string, std::pair<Bytes, fs::file_time_type>> seen;
  seen["."] = {{}, fs::last_write_time(root)};
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(e.path(), root).generic_string();
    seen[name] = {e.is_regular_file() ? testutil::ReadBytes(dir / name) : Bytes{},
                  e.last_write_time()};
  }
  return seen;
}

struct Row {
  const char* name;
  std::vector<std::string> args;   // before "*"
  bool banner;                     // -q leaves it out
  std::vector<std::string> lines;  // after the banner
  int exitCode;
  std::set<std::string> converted;  // the maps that are version 6 afterwards, beside backups
};

// A line of the real run as the dry run gives it.
std::string WouldBe(std::string line) {
  const std::size_t ok = line.find(" OK.");
  return ok == std::string::npos ? line : line.replace(ok, 4, " would convert");
}

std::vector<Row> Rows() {
  const std::vector<std::string> keepGoing = {kOkA,
                                              kBig,
                                              kCut,
                                              kEmpty,
                                              kOkGood,
                                              kText,
                                              kV6,
                                              kBig,
                                              kCut,
                                              kEmpty,
                                              "2 converted, 2 skipped, 3 failed"};
  // Under -q a map converted already has no line: it needs no look.
  const std::vector<std::string> quietKeepGoing = {
      kBig, kCut, kEmpty, kText, kBig, kCut, kEmpty, "2 converted, 2 skipped, 3 failed"};
  const std::string would = "2 would convert, 2 skipped, 3 would fail";
  const std::vector<std::string> dryRun = {
      WouldBe(kOkA), kBig, kCut, kEmpty, WouldBe(kOkGood), kText, kV6, kBig, kCut, kEmpty, would};
  const std::vector<std::string> quietDryRun = {kBig, kCut, kEmpty, kText,
                                                kBig, kCut, kEmpty, would};
  const std::set<std::string> both = {"A.MAP", "GOOD.MAP"};
  return {
      {"no switch: the first map's error ends the run",
       {},
       true,
       {kOkA, kBig, tool::kStopped},
       1,
       {"A.MAP"}},
      {"quiet alone", {Switch("q")}, false, {kBig, tool::kStopped}, 1, {"A.MAP"}},
      {"keep going", {Switch("k")}, true, keepGoing, 1, both},
      {"keep going, long", {"--keep-going"}, true, keepGoing, 1, both},
      {"keep going, long in any case", {"--KEEP-GOING"}, true, keepGoing, 1, both},
      {"keep going, quiet, combined", {Switch("kq")}, false, quietKeepGoing, 1, both},
      {"quiet, keep going, apart", {Switch("q"), Switch("k")}, false, quietKeepGoing, 1, both},
      {"quiet, keep going, long", {"--quiet", "--keep-going"}, false, quietKeepGoing, 1, both},
      {"dry run", {Switch("n")}, true, dryRun, 1, {}},
      {"dry run, long", {"--dry-run"}, true, dryRun, 1, {}},
      {"dry run that keeps going: as the dry run", {Switch("nk")}, true, dryRun, 1, {}},
      {"dry run, quiet", {Switch("nq")}, false, quietDryRun, 1, {}},
      {"test, among others and twice: each file checked, none converted",
       {Switch("t"), "--recursive", Switch("rk"), "--test"},
       true,
       {"A.MAP: not converted yet (version 5)",
        std::string("BIG.MAP: version 5, but map has more than 1024 sectors ") +
            "(1025 sectors, at most 1024): it cannot be converted",
        "CUT.MAP: version 5, but cut short: it cannot be converted",
        "EMPTY.MAP: damaged (cut short)", "GOOD.MAP: not converted yet (version 5)", kText,
        "V6.MAP: intact", "1 intact, 3 damaged, 2 not converted"},
       1,
       {}},
  };
}

TEST(SwitchesTest, AMixedFolder) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    WriteMixed(dir);
    std::vector<std::string> args = row.args;
    args.push_back("*");
    const Outcome r = RunTool(dir, args);
    EXPECT_EQ(r.banner, row.banner);
    EXPECT_EQ(r.lines, row.lines);
    EXPECT_EQ(r.exitCode, row.exitCode);
    const auto files = testutil::Snapshot(dir.path());
    for (const auto& [name, bytes] : kMixed) {
      const bool converted = row.converted.count(name) != 0;
      EXPECT_EQ(files.at(name), converted ? batch::Converted(bytes) : bytes) << name;
      if (converted) {
        EXPECT_EQ(files.at(name.substr(0, name.size() - 3) + "MA5"), bytes);
      }
    }
    EXPECT_EQ(files.size(), kMixed.size() + row.converted.size());
  }
}

// How the switches are written: whole long names in any case, letters combined, after them
// only names; a letter that is no switch refuses its whole argument.
TEST(SwitchesTest, TheirSpellings) {
  const std::string none = "0 converted, 0 skipped, 0 failed";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
    int exitCode;
    bool banner;
  } rows[] = {
      {{Switch("k")}, {none}, 0, true},
      {{Switch("K")}, {none}, 0, true},
      {{"--Keep-Going", "--QUIET"}, {none}, 0, false},
      {{Switch("qk"), "NONE"}, {"NONE.MAP not found", none + ", 1 not found"}, 1, false},
      {{Switch("kx")}, {"Invalid argument: " + Switch("kx")}, 1, true},
      {{"--keep"}, {"Invalid argument: --keep"}, 1, true},
      {{"--keep-goingq"}, {"Invalid argument: --keep-goingq"}, 1, true},
      {{"-keep-going"}, {"Invalid argument: -keep-going"}, 1, true},
      {{"--kq"}, {"Invalid argument: --kq"}, 1, true},
      {{Switch("q"), "--help"}, {}, 0, false},  // the usage text, below
      {{"--", "-k"}, {"-k.MAP not found"}, 1, true},
#ifndef _WIN32
      {{"/k"}, {"/k.MAP not found"}, 1, true},  // an absolute path here
#endif
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.front() + (row.args.size() > 1 ? " " + row.args[1] : ""));
    TempDir dir;
    const Outcome r = RunTool(dir, row.args);
    EXPECT_EQ(r.banner, row.banner);
    if (row.args.back() == "--help") {
      std::string usage;
      for (const std::string& line : r.lines) usage += line + "\n";
      EXPECT_EQ(usage, tool::kUsage);
    } else {
      EXPECT_EQ(r.lines, row.lines);
    }
    EXPECT_EQ(r.exitCode, row.exitCode);
  }
}

// The dry run's lines are the real run's, "would convert" in place of "OK.", and it leaves every
// byte, name and time of the folder as it was; the real run then does what it said.
TEST(SwitchesTest, TheDryRunSaysWhatTheRunDoesAndChangesNothing) {
  TempDir dir;
  WriteMixed(dir);
  // What an interrupted run left: a whole new map beside its backup, and a map and a part of
  // its new file, which the real run removes before it converts the map.
  const Bytes left = mapgen::RandomMap(9, 12, 40, 10).Image();
  const Bytes v6 = batch::Converted(left);
  testutil::WriteBytes(dir / "LEFT.MA5", left);
  testutil::WriteBytes(dir / "LEFT.MU~", v6);
  testutil::WriteBytes(dir / "PART.MAP", left);
  testutil::WriteBytes(dir / "PART.MU~", Bytes(v6.begin(), v6.begin() + 100));
  std::filesystem::create_directory(testutil::FsPath(dir / "SUB.MAP"));
  const auto before = Look(dir);
  const Outcome dry = RunTool(dir, {Switch("n"), "*", "NONE"});
  EXPECT_EQ(Look(dir), before);
  const Outcome real = RunTool(dir, {Switch("k"), "*", "NONE"});
  EXPECT_EQ(dry.exitCode, 1);
  EXPECT_EQ(real.exitCode, 1);
  ASSERT_EQ(dry.lines.size(), real.lines.size());
  for (std::size_t i = 0; i + 1 < real.lines.size(); ++i)
    EXPECT_EQ(dry.lines[i], WouldBe(real.lines[i]));
  EXPECT_EQ(dry.lines.back(), "4 would convert, 2 skipped, 3 would fail, 1 not found");
  EXPECT_EQ(real.lines.back(), "4 converted, 2 skipped, 3 failed, 1 not found");
  for (const auto* out : {&dry, &real}) {
    std::printf("[ output   ] %s\n", out == &dry ? "-n * NONE" : "-k * NONE");
    for (const std::string& line : out->lines) std::printf("[ output   ] %s\n", line.c_str());
  }
  EXPECT_EQ(testutil::ReadBytes(dir / "LEFT.MAP"), v6);
  EXPECT_EQ(testutil::ReadBytes(dir / "PART.MAP"), v6);
  EXPECT_FALSE(testutil::Exists(dir / "PART.MU~"));
}

// What only the commit finds, a backup name taken or another's file under the temporary name,
// is a map's own error: -k goes on past it, and -n finds it as the commit would.
TEST(SwitchesTest, WhatTheCommitFindsInTheWayEndsOnlyItsMap) {
  const std::string taken =
      "B.MAP => B.MAP src\\mapup6 (790): MA5 backup file already exists: B.MA5 (the file B.MA5 "
      "may hold the only original of this map: keep it, move it to another folder, then run again)";
  const std::string inTheWay =
      "C.MAP => C.MAP src\\mapup6 (795): MU~ file of an interrupted run is in the way";
  const std::string leftover = "C.MU~ left by an interrupted run";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
    std::set<std::string> converted;
  } rows[] = {
      {{"*"}, {leftover, "A.MAP => A.MAP OK.", taken, tool::kStopped}, {"A"}},
      {{Switch("k"), "*"},
       {leftover, "A.MAP => A.MAP OK.", taken, inTheWay, "D.MAP => D.MAP OK.", taken, inTheWay,
        "2 converted, 0 skipped, 2 failed"},
       {"A", "D"}},
      {{Switch("n"), "*"},
       {leftover, "A.MAP => A.MAP would convert", taken, inTheWay, "D.MAP => D.MAP would convert",
        taken, inTheWay, "2 would convert, 0 skipped, 2 would fail"},
       {}},
      {{Switch("nq"), "*"},
       {leftover, taken, inTheWay, taken, inTheWay, "2 would convert, 0 skipped, 2 would fail"},
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.front());
    TempDir dir;
    for (const char* name : {"A", "B", "C", "D"})
      testutil::WriteBytes(dir / (std::string(name) + ".MAP"), kGood);
    testutil::WriteBytes(dir / "B.MA5", {'k', 'e', 'p', 't'});
    testutil::WriteBytes(dir / "C.MU~", {'o', 't', 'h', 'e', 'r'});
    const auto before = Look(dir);
    const Outcome r = RunTool(dir, row.args);
    EXPECT_EQ(r.lines, row.lines);
    EXPECT_EQ(r.exitCode, 1);
    if (row.converted.empty()) {
      EXPECT_EQ(Look(dir), before);
    }
    for (const char* name : {"A", "B", "C", "D"}) {
      const bool converted = row.converted.count(name) != 0;
      EXPECT_EQ(testutil::ReadBytes(dir / (std::string(name) + ".MAP")),
                converted ? batch::Converted(kGood) : kGood)
          << name;
    }
    EXPECT_EQ(testutil::ReadBytes(dir / "B.MA5"), Bytes({'k', 'e', 'p', 't'}));
    EXPECT_EQ(testutil::ReadBytes(dir / "C.MU~"), Bytes({'o', 't', 'h', 'e', 'r'}));
  }
}

// A rerun over a folder that a run converted: -q prints only what needs a look, so neither a
// map converted already nor a backup has a line, though both are counted; a file that is no
// map and an error keep theirs.
TEST(SwitchesTest, QuietRerunPrintsOnlyWhatNeedsALook) {
  TempDir dir;
  for (const char* name : {"E1.MAP", "E2.MAP", "E3.MAP"}) testutil::WriteBytes(dir / name, kGood);
  ASSERT_EQ(RunTool(dir, {"*"}).exitCode, 0);
  const std::string text = "NOTE.MAP not expected format, skipping";
  const std::string cut =
      "CUT.MAP src\\iob (14): Read buffer overflow (the map ends before its records do)";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;
    int exitCode;
  } rows[] = {
      {"a rerun: nothing", {Switch("q"), "E*.*"}, {}, 0},
      {"under -k: the summary", {Switch("kq"), "E*.*"}, {"0 converted, 6 skipped, 0 failed"}, 0},
      {"without -q: each",
       {Switch("k"), "E*.*"},
       {"E1.MA5 backup kept by an earlier run, skipping",
        "E2.MA5 backup kept by an earlier run, skipping",
        "E3.MA5 backup kept by an earlier run, skipping",
        "E1.MAP not expected format, skipping (already version 6)",
        "E2.MAP not expected format, skipping (already version 6)",
        "E3.MAP not expected format, skipping (already version 6)",
        "0 converted, 6 skipped, 0 failed"},
       0},
      {"beside what needs a look",
       {Switch("kq"), "E*.*", "NOTE", "CUT"},
       {text, cut, cut, "0 converted, 7 skipped, 1 failed"},
       1},
  };
  const std::string note = "a note, and no map";
  testutil::WriteBytes(dir / "NOTE.MAP", Bytes(note.begin(), note.end()));
  testutil::WriteBytes(dir / "CUT.MAP", Bytes(kGood.begin(), kGood.end() - 1));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome r = RunTool(dir, row.args);
    EXPECT_EQ(r.lines, row.lines);
    EXPECT_EQ(r.exitCode, row.exitCode);
  }
}

// The summary of a run that went well, and of names that matched nothing.
TEST(SwitchesTest, TheSummaryCountsWhatTheArgumentsNamed) {
  TempDir dir;
  tool::WriteMap(dir / "E1.MAP", mapgen::WorkedExample());
  tool::WriteMap(dir / "E2.MAP", mapgen::EmptyMap());
  testutil::WriteBytes(dir / "E0.MA5", kGood);
  const Outcome r = RunTool(dir, {"--keep-going", "E*.*", "NONE", "OTHER.MAP"});
  EXPECT_EQ(r.lines, (std::vector<std::string>{"E0.MA5 backup kept by an earlier run, skipping",
                                               "NONE.MAP not found", "OTHER.MAP not found",
                                               "E1.MAP => E1.MAP OK.", "E2.MAP => E2.MAP OK.",
                                               "2 converted, 1 skipped, 0 failed, 2 not found"}));
  EXPECT_EQ(r.exitCode, 1);  // files named without a wildcard are not there
}

}  // namespace

// A file named without a wildcard that is not there fails the run at its end, which still
// converts the rest; a pattern that matches nothing, a folder without maps and the search of a
// tree (-r) may find nothing in a batch over folders that may be empty, and keep 0.
TEST(SwitchesTest, OnlyAFileNamedThatIsNotThereFailsTheRun) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
    int exitCode;
  } rows[] = {
      {{"NONE", "A"}, {"NONE.MAP not found", "A.MAP => A.MAP OK."}, 1},
      {{"N*", "A"}, {"N*.MAP not found", "A.MAP => A.MAP OK."}, 0},
      {{"nosuch/E1.MAP", "A"},
       {"nosuch/E1.MAP not found: no such folder nosuch", "A.MAP => A.MAP OK."},
       1},
      {{"nosuch/*.MAP", "A"},
       {"nosuch/*.MAP not found: no such folder nosuch", "A.MAP => A.MAP OK."},
       0},
      {{"empty/", "A"}, {"empty/*.MAP not found", "A.MAP => A.MAP OK."}, 0},
      {{Switch("k"), "NONE", "A"},
       {"NONE.MAP not found", "A.MAP => A.MAP OK.",
        "1 converted, 0 skipped, 0 failed, 1 not found"},
       1},
      {{Switch("r"), "NONE", "A"}, {"NONE.MAP not found", "A.MAP => A.MAP OK."}, 0},
      {{Switch("r"), "nosuch/E1.MAP", "A"},
       {"nosuch/E1.MAP not found: no such folder nosuch", "A.MAP => A.MAP OK."},
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    TempDir dir;
    std::filesystem::create_directory(dir / "empty");
    tool::WriteMap(dir / "A.MAP", mapgen::WorkedExample());
    const Outcome r = RunTool(dir, row.args);
    EXPECT_EQ(r.lines, row.lines);
    EXPECT_EQ(r.exitCode, row.exitCode);
  }
}
