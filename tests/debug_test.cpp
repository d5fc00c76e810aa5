// The debug output in its three modes, the error line, the assertion and the random sequence,
// each in a process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace {

using testutil::Run;
using testutil::RunOptions;

struct Probe {
  int exitCode;
  std::string console;  // standard output
  std::string report;   // the probe's results and the screen rows
};

// A null `debug` travels as an empty optional, which has to stay distinct from "": the table below
// expects nothing shown for the first and output on the screen for the second.
Probe RunProbe(const std::vector<std::string>& args, const char* debug) {
  RunOptions options;
  options.env["DEBUG"] = debug ? std::optional<std::string>(debug) : std::nullopt;
  std::vector<std::string> argv = {DEBUG_PROBE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  const testutil::RunResult r = Run(argv, options);
  return {r.exitCode, r.out, r.err};
}

// Cuts one row out of the screen dump by its tag. For row 3, "03|     AT" ends 10 characters after
// the tag starts, so 10 - 3 = 7 are returned: five blanks and "AT". The first match counts, so a
// scenario's results must not hold two digits and a bar. A row not found gives a text of its own,
// since an empty one would pass for a blank row.
std::string Row(const std::string& report, int row) {
  char tag[8];
  std::snprintf(tag, sizeof tag, "%02d|", row);
  const std::size_t at = report.find(tag);
  if (at == std::string::npos) return "<missing>";
  return report.substr(at + 3, report.find('\n', at) - at - 3);
}

TEST(DebugOutputTest, OffConsoleAndScreen) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* debug;
    std::string console;
    std::vector<std::pair<int, std::string>> rows;
    std::string reportHas;
  };
  const std::string blank;
  const Case cases[] = {
      {"off: nothing shown, lengths returned",
       {"print"},
       nullptr,
       "",
       {{0, blank}},
       "ret=12\nret=12\n"},
      {"console, any case",
       {"print"},
       "cOnSoLe",
       "hello world\n100%\ttab\rcr\n",
       {{0, blank}},
       "ret=12"},
      {"screen drops tab and CR",
       {"print"},
       "MONO",
       "",
       {{0, "hello world"}, {1, "100%tabcr"}, {2, blank}},
       "ret=12"},
      {"empty value means screen", {"print"}, "", "", {{0, "hello world"}}, ""},
      {"wrap at 80 then newline leaves an empty row",
       {"wrap"},
       "1",
       "",
       {{0, std::string(80, 'a')}, {1, blank}, {2, "b"}},
       ""},
      {"newline on the last row scrolls",
       {"scroll"},
       "1",
       "",
       {{0, "line 2"}, {23, "line 25"}, {24, blank}},
       ""},
      {"255 characters print, 256 do not",
       {"long"},
       "CONSOLE",
       std::string(255, 'x'),
       {},
       "ret=255\nret=-2147483648\n"},
      {"positions are held on the screen",
       {"xy"},
       "1",
       "",
       {{0, "start"}, {3, "     AT"}, {24, std::string(79, ' ') + "Z"}},
       "ret=2\nret=1\n"},
      {"DEBUG is read once", {"late"}, nullptr, "", {}, ""},
      {"memory report on the console", {"meminfo"}, "console", "", {}, "ret="},
      {"memory report dropped when off", {"meminfo"}, nullptr, "", {}, "ret="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Probe p = RunProbe(c.args, c.debug);
    EXPECT_EQ(p.exitCode, 0);
    // The report's figures depend on the machine, so the next test checks its form instead.
    if (c.args[0] != "meminfo") {
      EXPECT_EQ(p.console, c.console);
    }
    for (const auto& [row, text] : c.rows) EXPECT_EQ(Row(p.report, row), text) << "row " << row;
    // An empty `reportHas` is found in any report, so such a case rests on its console text and
    // rows alone.
    EXPECT_NE(p.report.find(c.reportHas), std::string::npos) << p.report;
  }
}

TEST(DebugOutputTest, MemoryReportHasTenLinesWithTheUnknownAsMinusOne) {
  const Probe p = RunProbe({"meminfo"}, "CONSOLE");
  // Searching backwards from position 0 can match only at the start, so this demands that the
  // report open the output.
  EXPECT_EQ(p.console.rfind("DPMI Memory report:\n  Largest Block Avail:\t", 0), 0u) << p.console;
  EXPECT_NE(p.console.find("  Linear Addr Pages:\t-1\n"), std::string::npos);
  EXPECT_NE(p.console.find("  Page File Pages:\t"), std::string::npos);
  // The heading's newline is one of the ten.
  EXPECT_EQ(std::count(p.console.begin(), p.console.end(), '\n'), 10);
  EXPECT_TRUE(RunProbe({"meminfo"}, nullptr).console.empty());
}

TEST(RandShortTest, FollowsItsShiftRegisterFromTheStartOfARun) {
  // Doubling from 2, then the feedback of the top bit.
  std::string expected;
  for (int call = 1; call <= 30; ++call) expected += "rand=" + std::to_string(1L << call) + "\n";
  // Calls 31 to 33. Doubling 2^30 sets the top bit, which reads as -2147483648 in 32 signed bits.
  // The next shift drops that bit and leaves only the feedback, 0x20000005 = 536870917, which then
  // doubles again.
  expected += "rand=-2147483648\nrand=536870917\nrand=1073741834\n";
  const Probe p = RunProbe({"rand"}, nullptr);
  EXPECT_EQ(p.exitCode, 0);
  EXPECT_EQ(p.report.substr(0, p.report.find("00|")), expected);
}

TEST(DebugOutputTest, DefaultHandlerPrintsOnceOrTwiceAndEndsWithCode1) {
  const std::string line = "src\\iob (14): Read buffer overflow\n";
  struct Case {
    const char* debug;
    const char* severity;
    std::string console;
  };
  // One copy reaches standard output in every mode; the second is the debug output's, seen here
  // only under CONSOLE because MONO sends it to the screen image. A warning ends the process just
  // as an error does.
  const Case cases[] = {
      {nullptr, "error", line},
      {nullptr, "warning", line},
      {"CONSOLE", "error", line + line},
      {"MONO", "error", line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug ? c.debug : "unset");
    const Probe p = RunProbe({"error", c.severity}, c.debug);
    EXPECT_EQ(p.exitCode, 1);
    EXPECT_EQ(p.console, c.console);
    EXPECT_EQ(p.report.find("after the error"), std::string::npos);
    EXPECT_EQ(p.report.find("00|"), std::string::npos);  // ended at once: no screen dump
  }
}

TEST(DebugOutputTest, FailedAssertionReportsAndEndsWithCode1) {
  const std::string line = "Assertion failed: buffer != NULL in file src\\misc at line 48\n";
  struct Case {
    const char* debug;
    const char* primed;
    std::string console;
  };
  // With MONO the empty console shows only that nothing went to standard output: the process ends
  // before the probe dumps its screen, so the text there is not checked.
  const Case cases[] = {
      {nullptr, "", ""},
      {"CONSOLE", "", line},  // the mode is still off, so no mode switch; then it prints
      {"CONSOLE", "primed", "primed\n" + line},
      {"MONO", "primed", ""},
  };
  for (const Case& c : cases) {
    // A std::string cannot be built from a null pointer, so the unset mode needs a word here.
    SCOPED_TRACE(std::string(c.debug ? c.debug : "unset") + " " + c.primed);
    const Probe p = RunProbe({"assert", c.primed}, c.debug);
    EXPECT_EQ(p.exitCode, 1);
    EXPECT_EQ(p.console, c.console);
    EXPECT_EQ(p.report.find("after the assertion"), std::string::npos);
  }
}

}  // namespace
