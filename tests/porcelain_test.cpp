// Records for front ends (--porcelain, -z): no banner, one record per event with its fields
// between tabs, names and texts escaped (\t, \n, \\); with -z each field after the kind ends
// in a NUL and nothing is escaped. The maps are converted as they would be without.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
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

// Runs the built tool once for each row of a table and compares its whole standard output and its
// exit code with what the row expects. A row names the files to lay down and the arguments to
// pass; its expected output is put together by the same helper for both record forms, so a row
// differs only in its fields and its end character. Rows are built when the test runs, from the
// two images below, and each gets a fresh folder, so no file of one run can reach the next. Where
// the output reports a conversion, the bytes of the map are compared too.
const Bytes kGood = mapgen::WorkedExample().Image();
// One byte short of the good image, which is enough for the tool to report that the map ends
// before its records do. It copies from kGood, so it must stay defined after it.
const Bytes kCut(kGood.begin(), kGood.end() - 1);

// Records as the tool writes them: fields between tabs, each record ended by a newline; with
// `end` NUL, each field after the kind ended by a NUL, and a record of none by one.
std::string Records(std::initializer_list<std::vector<std::string>> records, char end = '\n') {
  std::string out;
  for (const auto& fields : records) {
    // The kind is read without a check, so a record must have at least one field.
    out += fields[0];
    for (std::size_t i = 1; i < fields.size(); ++i) {
      out += "\t" + fields[i];
      // The tab stays in front of each field in this form as well: {"skipped", "A", "B"} becomes
      // skipped, tab, A, NUL, tab, B, NUL.
      if (end == '\0') out += end;
    }
    // With NUL the last field has already ended the record, and a second one here would read as an
    // extra empty record. Only a record that is a kind alone still needs its end.
    if (end != '\0' || fields.size() == 1) out += end;
  }
  return out;
}

// One run of the tool. The name appears only in the trace of a failure.
struct Row {
  const char* name;
  std::vector<std::pair<std::string, Bytes>> files;
  std::vector<std::string> args;
  // Compared whole, so a banner or a stray record fails the row. It has to be a std::string, since
  // the -z output holds NULs in its middle.
  std::string out;
  // Skipped maps alone leave this 0, but a name not found makes it 1: the row that asks for NONE
  // expects 1 though its summary says failed=0.
  int exitCode;
};

std::vector<Row> Rows() {
  // A map already at version 6, made by the same helper that gives the expected bytes in the test.
  const Bytes v6 = batch::Converted(kGood);
  // The queued count holds what will be taken in turn, not all that is reported. With E1.MAP,
  // OLD.MA5 and V6.MAP it is 2: the backup is skipped during the search, V6.MAP only when its turn
  // comes, and the summary's skipped=2 counts both.
  std::vector<Row> rows = {
      {"a map converted, one that fails, under -k",
       {{"CUT.MAP", kCut}, {"E1.MAP", kGood}},
       {"--porcelain", Switch("k"), "*"},
       Records({{"queued", "2"},
                {"failed", "CUT.MAP", "14",
                 "Read buffer overflow (the map ends before its records do)"},
                {"written", "E1.MAP"},
                {"converted", "E1.MAP"},
                {"summary", "converted=1", "skipped=0", "failed=1"}}),
       1},
      {"without -k the error ends the records as it ends the run",
       {{"A.MAP", kGood}, {"CUT.MAP", kCut}, {"E1.MAP", kGood}},
       {"--porcelain", "*"},
       Records({{"queued", "3"},
                {"written", "A.MAP"},
                {"converted", "A.MAP"},
                {"failed", "CUT.MAP", "14",
                 "Read buffer overflow (the map ends before its records do)"}}),
       1},
      {"what the search passes over comes after the count",
       {{"E1.MAP", kGood}, {"OLD.MA5", kGood}, {"V6.MAP", v6}},
       {"--porcelain", "*.*", "NONE"},
       Records({{"queued", "2"},
                {"skipped", "OLD.MA5", "backup kept by an earlier run"},
                {"not-found", "NONE.MAP"},
                {"written", "E1.MAP"},
                {"converted", "E1.MAP"},
                {"skipped", "V6.MAP", "not expected format (already version 6)"},
                {"summary", "converted=1", "skipped=2", "failed=0"}}),
       1},
      {"a dry run, quiet too: every record stays",
       {{"E1.MAP", kGood}},
       {"--porcelain", Switch("nq"), "E1"},
       Records({{"queued", "1"},
                {"would-convert", "E1.MAP"},
                {"summary", "converted=1", "skipped=0", "failed=0"}}),
       0},
      {"quiet: a map converted already and a backup keep their records, in their places",
       {{"A.MAP", kGood}, {"E1.MA5", kGood}, {"E1.MAP", v6}},
       {"--porcelain", Switch("q"), "*.*"},
       Records({{"queued", "2"},
                {"skipped", "E1.MA5", "backup kept by an earlier run"},
                {"written", "A.MAP"},
                {"converted", "A.MAP"},
                {"skipped", "E1.MAP", "not expected format (already version 6)"},
                {"summary", "converted=1", "skipped=2", "failed=0"}}),
       0},
      {"an invalid argument: its error record, and nothing else",
       {{"E1.MAP", kGood}},
       {"--porcelain", "--bogus", "E1"},
       Records({{"error", "Invalid argument: --bogus"}}),
       1},
      {"an invalid argument after a name: the records of its search first",
       {{"E1.MAP", kGood}},
       {"none", "--porcelain", "E1", "--bogus"},
       Records({{"not-found", "none.MAP"}, {"error", "Invalid argument: --bogus"}}),
       1},
      {"an invalid argument with -z",
       {},
       {Switch("z"), "--bogus"},
       Records({{"error", "Invalid argument: --bogus"}}, '\0'),
       1},
      {"a check",
       {{"E1.MA5", kGood}, {"E1.MAP", v6}, {"E2.MAP", kGood}, {"E3.MAP", kCut}},
       {"--porcelain", Switch("t"), "*"},
       Records({{"queued", "3"},
                {"intact", "E1.MAP", "the conversion of E1.MA5"},
                {"not-converted", "E2.MAP", "version 5"},
                {"damaged", "E3.MAP", "version 5, cut short"},
                {"summary", "intact=1", "damaged=1", "not-converted=1", "unchecked=0"}}),
       1},
      {"a name of other letters",
       {{"\xC3\x89t\xC3\xA9.MAP", kGood}},
       {"--porcelain", "*"},
       Records({{"queued", "1"},
                {"written", "\xC3\x89t\xC3\xA9.MAP"},
                {"converted", "\xC3\x89t\xC3\xA9.MAP"},
                {"summary", "converted=1", "skipped=0", "failed=0"}}),
       0},
      {"with -z, records end in NUL",
       {{"\xC3\x89t\xC3\xA9.MAP", kGood}, {"V6.MAP", v6}},
       {Switch("z"), "*"},
       Records({{"queued", "2"},
                {"skipped", "V6.MAP", "not expected format (already version 6)"},
                {"written", "\xC3\x89t\xC3\xA9.MAP"},
                {"converted", "\xC3\x89t\xC3\xA9.MAP"},
                {"summary", "converted=1", "skipped=1", "failed=0"}},
               '\0'),
       0},
  };
#ifndef _WIN32
  // Names only POSIX hosts may hold: a tab, a newline, a backslash.
  const std::vector<std::pair<std::string, Bytes>> odd = {
      {"a\\b.MAP", kGood}, {"new\nline.MAP", kGood}, {"tab\there.MAP", kGood}};
  // Records adds no escapes, so the expected names are written escaped here: the literal a\\\\b
  // stands for two backslashes in the output. With three good maps in a row, all the written
  // records come before the first converted one.
  rows.push_back({"names with a backslash, a newline and a tab, escaped",
                  odd,
                  {"--porcelain", "*"},
                  Records({{"queued", "3"},
                           {"written", "a\\\\b.MAP"},
                           {"written", "new\\nline.MAP"},
                           {"written", "tab\\there.MAP"},
                           {"converted", "a\\\\b.MAP"},
                           {"converted", "new\\nline.MAP"},
                           {"converted", "tab\\there.MAP"},
                           {"summary", "converted=3", "skipped=0", "failed=0"}}),
                  0});
  rows.push_back({"the same with -z, as they are",
                  odd,
                  {"--porcelain", "-z", "*"},
                  Records({{"queued", "3"},
                           {"written", "a\\b.MAP"},
                           {"written", "new\nline.MAP"},
                           {"written", "tab\there.MAP"},
                           {"converted", "a\\b.MAP"},
                           {"converted", "new\nline.MAP"},
                           {"converted", "tab\there.MAP"},
                           {"summary", "converted=3", "skipped=0", "failed=0"}},
                          '\0'),
                  0});
#endif
  return rows;
}

TEST(PorcelainTest, Table) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    for (const auto& [name, bytes] : row.files) testutil::WriteBytes(dir / name, bytes);
    testutil::RunOptions options;
    // The arguments and the expected records use bare names, so the tool must start inside the
    // row's folder.
    options.cwd = dir.path();
    options.env["DEBUG"] = std::nullopt;
    std::vector<std::string> argv = {MAPUP6_BIN};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const testutil::RunResult r = testutil::Run(argv, options);
    // EXPECT rather than ASSERT, so one failing row does not keep the later ones from running.
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.exitCode, row.exitCode);
    // The maps are what the same run without records leaves.
    for (const auto& [name, bytes] : row.files) {
      // The name is sought as it is on disk, unescaped, so the maps with odd names have their
      // bytes compared in the -z row. A dry run's would-convert record does not match, as its kind
      // lacks the final "ed".
      const bool converted =
          r.out.find("converted\t" + name) != std::string::npos &&
          std::find(row.args.begin(), row.args.end(), Switch("t")) == row.args.end();
      if (converted) {
        EXPECT_EQ(testutil::ReadBytes(dir / name), batch::Converted(bytes)) << name;
      }
    }
  }
}

}  // namespace
