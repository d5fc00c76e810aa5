// GetOptions as rows of switch table, command line and the results that come back.
#include "getopt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace mapup6;

// One expected call of GetOptions: the value it must return and the text OptArgument must hold
// right after it, before the next call replaces it.
struct Step {
  slong result;
  const char* argument;  // what OptArgument holds; null for none
};

// One row: the arguments leave out the program name, which RunCase puts in front. A row with no
// steps demands the end of the arguments on the very first call.
struct Case {
  const char* name;
  std::vector<SWITCH> table;  // closed by the test
  std::vector<std::string> args;
  std::vector<Step> steps;  // the last one is followed by GO_EOF twice
};

// What a matched table entry hands back. The values differ so that a match with the wrong entry
// shows, as AB against A for "-ab", and A is 0 so that a zero result must count as a switch like
// another.
constexpr slong A = 0, B = 1, O = 2, AB = 3, HELP = 4, VERSION = 5, HELPME = 6;

// The names keep one dash because the switch character before them is not part of the name:
// "--help" is that character followed by "-help".
const std::vector<SWITCH> kLongNames = {{"-help", HELP, 0}, {"-version", VERSION, 0}};

// What every host does alike.
const std::vector<Case> kCommonCases = {
    {"no arguments", {}, {}, {}},
    {"plain arguments in order",
     {{"a", A, 0}},
     {"x", "-a", "y", "z"},
     {{GO_FULL, "x"}, {A, "-a"}, {GO_FULL, "y"}, {GO_FULL, "z"}}},
    {"empty table refuses -x", {}, {"-x"}, {{GO_INVALID, "-x"}}},
    {"lone dash", {}, {"-", "after"}, {{GO_INVALID, "-"}, {GO_FULL, "after"}}},
    {"a run of switches, any case",
     {{"a", A, 0}, {"b", B, 0}},
     {"-AB", "next"},
     {{A, "-AB"}, {B, "-AB"}, {GO_FULL, "next"}}},
    {"unknown letter inside a run",
     {{"a", A, 0}},
     {"-ax", "y"},
     {{A, "-ax"}, {GO_INVALID, "-ax"}, {GO_FULL, "y"}}},
    {"attached parameter", {{"o", O, 1}}, {"-ofoo"}, {{O, "foo"}}},
    {"parameter as next argument",
     {{"o", O, 1}},
     {"-o", "foo", "bar"},
     {{O, "foo"}, {GO_FULL, "bar"}}},
    {"parameter ends a run", {{"a", A, 0}, {"b", B, 1}}, {"-ab", "c"}, {{A, "-ab"}, {B, "c"}}},
    {"parameter missing at the end", {{"o", O, 1}}, {"-o"}, {{GO_MISSING, "-o"}}},
    {"parameter that is a switch",
     {{"o", O, 1}},
     {"-o", "-x"},
     {{GO_MISSING, "-o"}, {GO_INVALID, "-x"}}},
    {"empty parameter", {{"o", O, 1}}, {"-o", ""}, {{GO_MISSING, "-o"}, {GO_FULL, ""}}},
    {"longer name first wins", {{"ab", AB, 0}, {"a", A, 0}}, {"-ab"}, {{AB, "-ab"}}},
    {"shorter name first wins",
     {{"a", A, 0}, {"ab", AB, 0}, {"b", B, 0}},
     {"-ab"},
     {{A, "-ab"}, {B, "-ab"}}},
    {"switch character inside a run is a letter",
     {{"a", A, 0}, {"-b", B, 0}},
     {"-a-b"},
     {{A, "-a-b"}, {B, "-a-b"}}},
    {"empty argument is plain", {}, {""}, {{GO_FULL, ""}}},
    {"double dash ends the switches",
     {{"a", A, 0}},
     {"-a", "--", "-a", "--", "", "x"},
     {{A, "-a"}, {GO_FULL, "-a"}, {GO_FULL, "--"}, {GO_FULL, ""}, {GO_FULL, "x"}}},
    {"double dash as the last argument", {}, {"x", "--"}, {{GO_FULL, "x"}}},
    {"double dash before any table entry", {{"-", A, 0}}, {"--", "-"}, {{GO_FULL, "-"}}},
    {"double dash after a switch that wants a parameter",
     {{"o", O, 1}},
     {"-o", "--", "-o"},
     {{GO_MISSING, "-o"}, {GO_FULL, "-o"}}},
    {"long names, any case",
     kLongNames,
     {"--help", "--VERSION", "x"},
     {{HELP, "--help"}, {VERSION, "--VERSION"}, {GO_FULL, "x"}}},
    {"a long name is never abbreviated", kLongNames, {"--hel"}, {{GO_INVALID, "--hel"}}},
    {"a long name takes its argument whole", kLongNames, {"--helpx"}, {{GO_INVALID, "--helpx"}}},
    {"long names do not run together",
     kLongNames,
     {"--help--version", "x"},
     {{GO_INVALID, "--help--version"}, {GO_FULL, "x"}}},
    {"a long name before a longer one",
     {{"-help", HELP, 0}, {"-helpme", HELPME, 0}},
     {"--helpme", "--help"},
     {{HELPME, "--helpme"}, {HELP, "--help"}}},
};

#ifdef _WIN32
// Windows programs take switches behind "/" too.
const std::vector<Case> kHostCases = {
    {"slash and dash are the same", {{"x", A, 0}}, {"/x", "-x"}, {{A, "/x"}, {A, "-x"}}},
    {"empty table refuses /x", {}, {"/x"}, {{GO_INVALID, "/x"}}},
    {"lone slash", {}, {"/"}, {{GO_INVALID, "/"}}},
    {"slash question mark", {{"?", HELP, 0}}, {"/?", "-?"}, {{HELP, "/?"}, {HELP, "-?"}}},
    {"slash before a long name", kLongNames, {"/-help"}, {{HELP, "/-help"}}},
};
#else
// Every absolute path begins with "/" here: it is a plain argument.
const std::vector<Case> kHostCases = {
    {"slash is no switch character",
     {{"x", A, 0}, {"?", HELP, 0}},
     {"/x", "/", "/?", "/home/me/maps/E1M1.MAP"},
     {{GO_FULL, "/x"}, {GO_FULL, "/"}, {GO_FULL, "/?"}, {GO_FULL, "/home/me/maps/E1M1.MAP"}}},
};
#endif

// Plays one row against the parser, a call per step. With "b" taking a parameter, {"-ab", "c"}
// must give A with "-ab", then B with "c", then GO_EOF twice.
void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  std::vector<SWITCH> table = c.table;
  // The null name closes the table; for a row with an empty table it is the sole entry.
  table.push_back({nullptr, 0, 0});
  std::vector<std::string> storage = {"mapup6"};
  storage.insert(storage.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  // These pointers lead into the strings' own buffers, so storage must not grow or change from
  // here on and must outlive the calls below.
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  // The count takes in the program name but not the closing null: {"-o", "foo", "bar"} gives 4.
  // GetOptions keeps its place between calls, so each row must hand over its arguments before its
  // first call.
  SetOptionArguments(static_cast<int>(storage.size()), argv.data());
  for (const Step& step : c.steps) {
    EXPECT_EQ(GetOptions(table.data()), step.result);
    // A failure here leaves RunCase alone, so the rows after this one still run.
    ASSERT_NE(OptArgument, nullptr);
    EXPECT_STREQ(OptArgument, step.argument);
  }
  // The end must hold: a further call may neither start over nor leave the last argument's text
  // behind.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(GetOptions(table.data()), GO_EOF);
    EXPECT_EQ(OptArgument, nullptr);
  }
}

TEST(GetOptionsTest, Table) {
  for (const Case& c : kCommonCases) RunCase(c);
}

// The rows are chosen at build time: "/x" must match the switch on Windows and come back as a
// plain argument elsewhere.
TEST(GetOptionsTest, HostSwitchCharacters) {
  for (const Case& c : kHostCases) RunCase(c);
}

}  // namespace
