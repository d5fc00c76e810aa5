// GetOptions as rows of switch table, command line and the results that come back.
#include "getopt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace mapup6;

struct Step {
  slong result;
  const char* argument;  // what OptArgument holds; null for none
};

struct Case {
  const char* name;
  std::vector<SWITCH> table;  // closed by the test
  std::vector<std::string> args;
  std::vector<Step> steps;  // the last one is followed by GO_EOF twice
};

constexpr slong A = 0, B = 1, O = 2, AB = 3;

const std::vector<Case> kCases = {
    {"no arguments", {}, {}, {}},
    {"plain arguments in order",
     {{"a", A, 0}},
     {"x", "-a", "y", "z"},
     {{GO_FULL, "x"}, {A, "-a"}, {GO_FULL, "y"}, {GO_FULL, "z"}}},
    {"slash and dash are the same", {{"x", A, 0}}, {"/x", "-x"}, {{A, "/x"}, {A, "-x"}}},
    {"empty table refuses -x", {}, {"-x"}, {{GO_INVALID, "-x"}}},
    {"empty table refuses /x", {}, {"/x"}, {{GO_INVALID, "/x"}}},
    {"lone dash", {}, {"-", "after"}, {{GO_INVALID, "-"}, {GO_FULL, "after"}}},
    {"lone slash", {}, {"/"}, {{GO_INVALID, "/"}}},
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
};

TEST(GetOptionsTest, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<SWITCH> table = c.table;
    table.push_back({nullptr, 0, 0});
    std::vector<std::string> storage = {"mapup6"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    SetOptionArguments(static_cast<int>(storage.size()), argv.data());
    for (const Step& step : c.steps) {
      EXPECT_EQ(GetOptions(table.data()), step.result);
      ASSERT_NE(OptArgument, nullptr);
      EXPECT_STREQ(OptArgument, step.argument);
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(GetOptions(table.data()), GO_EOF);
      EXPECT_EQ(OptArgument, nullptr);
    }
  }
}

}  // namespace
