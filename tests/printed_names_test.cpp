// Names that cannot forge output: a name (or an argument) that holds controls, bytes of no
// character, C1 controls or marks that reorder text is printed escaped, in the lines and in
// --porcelain's records, so that each map keeps its one line and an error stays in sight; -z
// gives names as they are, each field after the kind ended by a NUL.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mapgen.h"
#include "support/batch.h"
#include "support/testutil.h"
#include "support/tool.h"

namespace {

using testutil::Bytes;
using testutil::TempDir;
using tool::Switch;

// The map that converts. It must stand before kCut, which is made from it: variables of one file
// are initialised in the order they are declared.
const Bytes kGood = mapgen::WorkedExample().Image();
// The same map without its last byte, so that reading it fails with error 14.
const Bytes kCut(kGood.begin(), kGood.end() - 1);

// One set of files and arguments, run twice: plain, to compare `lines`, and with --porcelain, to
// compare `records`. Both runs must end with the same exit code.
struct Row {
  const char* what;
  std::vector<std::pair<std::string, Bytes>> files;  // a name may hold a folder
  std::vector<std::string> args;
  std::string lines;    // after the banner
  std::string records;  // the same run with --porcelain
  int exitCode;
};

// The records of a converted map, between the count and the summary.
std::string Converted(const std::string& escaped) {
  // Fields are parted by tabs and a newline ends the record, which is why a tab or a newline in a
  // name has to come here already escaped.
  return "written\t" + escaped + "\nconverted\t" + escaped + "\n";
}
const std::string kQueued1 = "queued\t1\n";
const std::string kOneConverted = "summary\tconverted=1\tskipped=0\tfailed=0\n";

// The line and records of one map, named `name`, that converts; `line` is its name as the lines
// print it, `record` as the records do.
Row ConvertedRow(const char* what, const std::string& name, const std::string& line,
                 const std::string& record) {
  // The file is made under the raw name, while only the escaped forms are expected in the output.
  // The values follow the order of Row's fields.
  return {what,
          {{name, kGood}},
          {"*"},
          line + " => " + line + " OK.\n",
          kQueued1 + Converted(record) + kOneConverted,
          0};
}

// Each row pairs raw names with the text they must become. Under -k a failed map's error is
// expected twice, in its place and again before the closing count; without -k a failure leaves no
// summary record.
std::vector<Row> Rows() {
  std::vector<Row> rows = {
      ConvertedRow("C1 controls as UTF-8, DEL",
                   "a\xC2\x9B"
                   "2J\x7F.MAP",
                   "a\\u009b2J\\x7f.MAP", "a\\u009b2J\\x7f.MAP"),
      ConvertedRow("an override and an isolate", "\xE2\x80\xAEPAM.1E\xE2\x81\xA6.MAP",
                   "\\u202ePAM.1E\\u2066.MAP", "\\u202ePAM.1E\\u2066.MAP"),
      ConvertedRow("letters of other scripts print as they are",
                   "\xC3\x89t\xC3\xA9 \xE5\x9C\xB0.MAP", "\xC3\x89t\xC3\xA9 \xE5\x9C\xB0.MAP",
                   "\xC3\x89t\xC3\xA9 \xE5\x9C\xB0.MAP"),
      {"a failing map's error stays on its line, under -k repeated",
       {{"E1\xE2\x80\xAE.MAP", kCut}},
       {Switch("k"), "*"},
       "E1\\u202e.MAP src\\iob (14): Read buffer overflow (the map ends before its records do)\n"
       "E1\\u202e.MAP src\\iob (14): Read buffer overflow (the map ends before its records do)\n"
       "0 converted, 0 skipped, 1 failed\n",
       kQueued1 +
           "failed\tE1\\u202e.MAP\t14\tRead buffer overflow (the map ends before its records "
           "do)\n" +
           "summary\tconverted=0\tskipped=0\tfailed=1\n",
       1},
  };
#ifndef _WIN32
  // Names only POSIX hosts may hold: C0 controls, bytes of no character, backslashes.
  const std::string forged = "E1M1.MAP => E1M1.MAP OK.\x1B[8m.MAP";
  // Printed raw, the name would read as the line of a map that converted, and its ESC[8m would ask
  // the terminal to conceal the error that follows. Escaped, the whole name and the error stay
  // visible.
  const std::string forgedShown = "E1M1.MAP => E1M1.MAP OK.\\e[8m.MAP";
  // Starts with a space because it follows the map's name directly: a map that cannot be read
  // fails before the " => " is printed, unlike the backup error 790 below, which comes after it.
  const std::string failure =
      " src\\iob (14): Read buffer overflow (the map ends before its records do)\n";
  // A line prints a name that holds a backslash and an e just as it prints one that holds ESC,
  // both as \e. A record doubles the backslash, so there the two can be told apart. Arguments are
  // escaped as well as names, whether they match no file or are refused as invalid.
  const std::vector<Row> posix = {
      ConvertedRow(
          "ESC sequences: clear, title, clipboard", "E\x1B[2J\x1B]0;t\a\x1B]52;c;eA==\a.MAP",
          "E\\e[2J\\e]0;t\\x07\\e]52;c;eA==\\x07.MAP", "E\\e[2J\\e]0;t\\x07\\e]52;c;eA==\\x07.MAP"),
      ConvertedRow("a carriage return and a line up", "\rinterrupted\x1B[1A\r.MAP",
                   "\\rinterrupted\\e[1A\\r.MAP", "\\rinterrupted\\e[1A\\r.MAP"),
      ConvertedRow("a newline and a tab", "E1 OK.\nE2\t.MAP", "E1 OK.\\nE2\\t.MAP",
                   "E1 OK.\\nE2\\t.MAP"),
      ConvertedRow("C1 controls as bytes, bytes of no character",
                   "a\x9B"
                   "2J\xFF\xC3.MAP",
                   "a\\x9b2J\\xff\\xc3.MAP", "a\\x9b2J\\xff\\xc3.MAP"),
      ConvertedRow("a backslash stands for itself in a line", "a\\e.MAP", "a\\e.MAP", "a\\\\e.MAP"),
      {"a map named as a line that converted shows its error",
       {{forged, kCut}},
       {"*"},
       forgedShown + failure,
       kQueued1 + "failed\t" + forgedShown +
           "\t14\tRead buffer overflow (the map ends before its records do)\n",
       1},
      {"the same under -k",
       {{forged, kCut}},
       {Switch("k"), "*"},
       forgedShown + failure + forgedShown + failure + "0 converted, 0 skipped, 1 failed\n",
       kQueued1 + "failed\t" + forgedShown +
           "\t14\tRead buffer overflow (the map ends before its records do)\n" +
           "summary\tconverted=0\tskipped=0\tfailed=1\n",
       1},
      {"an error's text that names the backup",
       {{"b\x1B[1A.MAP", kGood}, {"b\x1B[1A.MA5", kGood}},
       {"*"},
       "b\\e[1A.MAP => b\\e[1A.MAP src\\mapup6 (790): MA5 backup file already exists: b\\e[1A.MA5 "
       "(the file b\\e[1A.MA5 may hold the only original of this map: keep it, move it to another "
       "folder, then run again)\n",
       kQueued1 + "failed\tb\\e[1A.MAP\t790\tMA5 backup file already exists: b\\e[1A.MA5 (the file "
                  "b\\e[1A.MA5 may hold the only original of this map: keep it, move it to another "
                  "folder, then run again)\n",
       1},
      {"a search's line and an argument not found",
       {{"c\r.MA5", kGood}},
       {"*.MA5", "x\x1B]0;t\a"},
       "c\\r.MA5 backup kept by an earlier run, skipping\nx\\e]0;t\\x07.MAP not found\n",
       "queued\t0\nskipped\tc\\r.MA5\tbackup kept by an earlier run\n"
       "not-found\tx\\e]0;t\\x07.MAP\nsummary\tconverted=0\tskipped=1\tfailed=0\n",
       1},
      {"an invalid argument",
       {},
       {"-\x1B[2J"},
       "Invalid argument: -\\e[2J\n",
       "error\tInvalid argument: -\\e[2J\n",
       1},
      {"a folder's name, and a check's lines",
       {{"f\x1B[2J/E1\r.MAP", kGood}},
       {Switch("t"), "f\x1B[2J"},
       "f\\e[2J/E1\\r.MAP: not converted yet (version 5)\n0 intact, 0 damaged, 1 not converted\n",
       kQueued1 + "not-converted\tf\\e[2J/E1\\r.MAP\tversion 5\n" +
           "summary\tintact=0\tdamaged=0\tnot-converted=1\tunchecked=0\n",
       0},
  };
  // Added last, so that the rows above run on every platform and these only where such names can
  // exist.
  rows.insert(rows.end(), posix.begin(), posix.end());
#endif
  return rows;
}

// Makes the folders a name holds before its file. For a plain name the parent is the temporary
// folder itself, which exists already, and create_directories then does nothing.
void WriteFiles(const TempDir& dir, const Row& row) {
  for (const auto& [name, bytes] : row.files) {
    std::filesystem::create_directories(testutil::FsPath(dir / name).parent_path());
    testutil::WriteBytes(dir / name, bytes);
  }
}

TEST(PrintedNamesTest, ControlsInNamesAreEscapedInLinesAndRecords) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.what);
    {
      // Each of the two runs gets a folder of its own with fresh files, because a run changes
      // them: a map converted by the first would be version 6 for the second and give other
      // output.
      TempDir dir;
      WriteFiles(dir, row);
      const tool::Outcome r = tool::Run(dir.path(), row.args);
      EXPECT_EQ(r.out, row.lines);
      EXPECT_EQ(r.exitCode, row.exitCode);
    }
    TempDir dir;
    WriteFiles(dir, row);
    testutil::RunOptions options;
    options.cwd = dir.path();
    // DEBUG gets no value here, since a setting such as CONSOLE, taken over from the caller's
    // environment, can add lines to the output that the records don't expect.
    options.env["DEBUG"] = std::nullopt;
    std::vector<std::string> argv = {MAPUP6_BIN, "--porcelain"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const testutil::RunResult r = testutil::Run(argv, options);
    EXPECT_EQ(r.out, row.records);
    EXPECT_EQ(r.exitCode, row.exitCode);
  }
}

#ifndef _WIN32
// The debug output on the console prints the error's line as the lines do.
TEST(PrintedNamesTest, TheDebugOutputEscapesTooTheNamesInAnErrorsText) {
  TempDir dir;
  testutil::WriteBytes(dir / "b\x1B[1A.MAP", kGood);
  // The backup already there makes the conversion fail with error 790, whose text holds a file
  // name of its own, apart from the one that begins the line.
  testutil::WriteBytes(dir / "b\x1B[1A.MA5", kGood);
  testutil::RunOptions options;
  options.env["DEBUG"] = "CONSOLE";
  const std::string error =
      "src\\mapup6 (790): MA5 backup file already exists: b\\e[1A.MA5 (the file "
      "b\\e[1A.MA5 may hold the only original of this map: keep it, move it to another folder, "
      "then run again)\n";
  // The error appears twice, once as the end of the map's line and once as debug output, and both
  // must be escaped alike.
  EXPECT_EQ(tool::Run(dir.path(), {"*"}, options).out,
            "b\\e[1A.MAP => b\\e[1A.MAP " + error + error);
}

// The records of -z read back as a reader splits them: at each NUL, a piece that begins with
// a tab is the next field of the record before; any other begins a record, its kind up to its
// first tab.
std::vector<std::vector<std::string>> ReadNulEnded(const std::string& out) {
  // The split is certain because a file name can hold a tab or a newline but no NUL.
  std::vector<std::vector<std::string>> records;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\0', at);
    EXPECT_NE(end, std::string::npos) << "a record not ended by a NUL";
    // EXPECT_NE only notes the failure and goes on, so the loop has to be left here: without an
    // end there is no piece to take.
    if (end == std::string::npos) break;
    const std::string piece = out.substr(at, end - at);
    if (piece.starts_with('\t') && !records.empty()) {
      // Only the one tab that marks a field is dropped; tabs after it belong to the field.
      records.back().push_back(piece.substr(1));
    } else {
      const std::size_t tab = piece.find('\t');
      // Only the first tab parts the kind from its field. From "skipped", a tab and the name
      // "\tu\t.MAP", the kind is "skipped" and the name keeps both of its tabs. A piece without a
      // tab is a kind alone, as substr then takes all of it.
      records.push_back({piece.substr(0, tab)});
      if (tab != std::string::npos) records.back().push_back(piece.substr(tab + 1));
    }
    at = end + 1;
  }
  return records;
}

TEST(PrintedNamesTest, NulEndedRecordsKeepEachNameWholeWhateverItHolds) {
  using Records = std::vector<std::vector<std::string>>;
  // The namespace is needed: this makes the bytes of a version 6 map, while the Converted above
  // makes the text of records.
  const Bytes v6 = batch::Converted(kGood);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::string> args;
    Records records;
  };
  // Names and the texts that quote them are expected raw, with nothing escaped. In the first case
  // the skipped map comes before the failed one although its file is listed second: its name
  // begins with a tab, which sorts before t.
  const Case cases[] = {
      {"a failed map and a skipped one, tabs in their names",
       {{"t\tb.MAP", kCut}, {"\tu\t.MAP", v6}},
       {"-z", Switch("k"), "*"},
       {{"queued", "2"},
        {"skipped", "\tu\t.MAP", "not expected format (already version 6)"},
        {"failed", "t\tb.MAP", "14", "Read buffer overflow (the map ends before its records do)"},
        {"summary", "converted=0", "skipped=1", "failed=1"}}},
      {"a check whose verdict names the backup",
       {{"w\t\rx.MAP", v6}, {"w\t\rx.MA5", kGood}},
       {"-z", Switch("t"), "*"},
       {{"queued", "1"},
        {"intact", "w\t\rx.MAP", "the conversion of w\t\rx.MA5"},
        {"summary", "intact=1", "damaged=0", "not-converted=0", "unchecked=0"}}},
      {"a name that is all tabs and a newline",
       {{"\t\n\t.MAP", kGood}},
       {"-z", "*"},
       {{"queued", "1"},
        {"written", "\t\n\t.MAP"},
        {"converted", "\t\n\t.MAP"},
        {"summary", "converted=1", "skipped=0", "failed=0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& [name, bytes] : c.files) testutil::WriteBytes(dir / name, bytes);
    testutil::RunOptions options;
    options.cwd = dir.path();
    // -z is given without --porcelain and is enough to get records.
    std::vector<std::string> argv = {MAPUP6_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testutil::RunResult r = testutil::Run(argv, options);
    // Whole lists are compared, so a name split at one of its tabs or newlines would show as an
    // extra field or record.
    EXPECT_EQ(ReadNulEnded(r.out), c.records);
  }
}
#endif

}  // namespace
