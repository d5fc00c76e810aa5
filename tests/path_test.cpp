// DOS path syntax: split, the extension helpers, wildcard matching and names compared without
// regard to case.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "ascii.h"
#include "misc.h"
#include "platform.h"

namespace {

using namespace mapup6;

TEST(PathTest, SplitIntoDriveDirectoryNameAndExtension) {
  struct Case {
    const char *path, *drive, *dir, *name, *ext;
  };
  const Case cases[] = {
      {"e1m1.map", "", "", "e1m1", ".map"},
      {"C:\\maps\\e1m1.map", "C:", "\\maps\\", "e1m1", ".map"},
      {"c:e1m1", "c:", "", "e1m1", ""},
      {"dir.x\\e1m1", "", "dir.x\\", "e1m1", ""},
      {"a/b\\c.d.e", "", "a/b\\", "c.d", ".e"},
      {"e1m1.", "", "", "e1m1", "."},
      {"maps/", "", "maps/", "", ""},
      {"1:x", "", "", "1:x", ""},  // a drive is a letter
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    const PathParts p = platPathSplit(c.path);
    EXPECT_EQ(p.drive, c.drive) << c.path;
    EXPECT_EQ(p.dir, c.dir) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
    EXPECT_EQ(p.ext, c.ext) << c.path;
  }
}

TEST(PathTest, ExtensionHelpers) {
  struct Case {
    const char* path;
    bool change;  // ChangeExtension, else AddExtension
    const char* ext;
    const char* result;
  };
  const Case cases[] = {
      {"e1m1", false, ".MAP", "e1m1.MAP"},     {"e1m1.map", false, ".MAP", "e1m1.map"},
      {"e1m1.", false, ".MAP", "e1m1."},       {"dir.x\\e1m1", false, ".MAP", "dir.x\\e1m1.MAP"},
      {"C:e1m1", false, ".MAP", "C:e1m1.MAP"}, {"e1m1.map", true, "MA5", "e1m1.MA5"},
      {"e1m1", true, "MA5", "e1m1.MA5"},       {"maps/e1m1.", true, "MA5", "maps/e1m1.MA5"},
      {"e1m1.map", true, "", "e1m1"},
  };
  for (const Case& c : cases) {
    char path[kPathSize];
    std::snprintf(path, sizeof path, "%s", c.path);
    EXPECT_EQ(c.change ? ChangeExtension(path, c.ext) : AddExtension(path, c.ext), 1) << c.path;
    EXPECT_STREQ(path, c.result);
    std::string inString = c.path;  // the same in a string
    EXPECT_TRUE(c.change ? ChangeExtension(inString, c.ext) : AddExtension(inString, c.ext));
    EXPECT_EQ(inString, c.result);
  }
}

TEST(PathTest, ResultsThatDoNotFitAreRefusedAndLeaveThePath) {
  char path[kPathSize + 8];
  std::memset(path, '#', sizeof path);
  const std::string longest(kPathSize - 1 - 4, 'a');  // room for "." and three more
  std::snprintf(path, sizeof path, "%s", longest.c_str());
  EXPECT_EQ(ChangeExtension(path, "MA5"), 1);
  EXPECT_EQ(std::strlen(path), static_cast<std::size_t>(kPathSize - 1));
  EXPECT_EQ(AddExtension(path, ".MAP"), 1);  // has one already

  const std::string tooLong(kPathSize - 1 - 3, 'b');
  std::snprintf(path, sizeof path, "%s", tooLong.c_str());
  EXPECT_EQ(AddExtension(path, ".MAP"), 0);
  EXPECT_EQ(std::string(path), tooLong);
  EXPECT_EQ(ChangeExtension(path, "MA5"), 0);
  EXPECT_EQ(std::string(path), tooLong);
  EXPECT_EQ(path[kPathSize], '#');

  // A string has the room, but a path buffer would not: the same limits.
  std::string inString = longest;
  EXPECT_TRUE(ChangeExtension(inString, "MA5"));
  EXPECT_EQ(inString.size(), kPathSize - 1);
  EXPECT_TRUE(AddExtension(inString, ".MAP"));
  inString = tooLong;
  EXPECT_FALSE(AddExtension(inString, ".MAP"));
  EXPECT_FALSE(ChangeExtension(inString, "MA5"));
  EXPECT_FALSE(ChangeNameExtension(inString, 0, "MA5"));
  EXPECT_EQ(inString, tooLong);
}

// A found name is one component: its extension begins at its own last ".", whatever
// separators or drive colons it holds; the DOS reading of the same text differs.
TEST(PathTest, AFoundNameKeepsItsOwnExtension) {
  struct Case {
    const char* path;
    std::size_t nameAt;
    const char *asName, *asDos;
  };
  const Case cases[] = {
      {"pack/x\\..\\victim.map", 5, "pack/x\\..\\victim.MA5", "pack/x\\..\\victim.MA5"},
      {"a.b\\c", 0, "a.MA5", "a.b\\c.MA5"},
      {"c:e1", 0, "c:e1.MA5", "c:e1.MA5"},
      {"dir.x/e1", 6, "dir.x/e1.MA5", "dir.x/e1.MA5"},
  };
  for (const Case& c : cases) {
    char name[kPathSize], dos[kPathSize];
    std::snprintf(name, sizeof name, "%s", c.path);
    std::snprintf(dos, sizeof dos, "%s", c.path);
    EXPECT_EQ(ChangeNameExtension(name, c.nameAt, "MA5"), 1) << c.path;
    EXPECT_EQ(ChangeExtension(dos, "MA5"), 1) << c.path;
    EXPECT_STREQ(name, c.asName);
    EXPECT_STREQ(dos, c.asDos);
    std::string nameInString = c.path, dosInString = c.path;
    EXPECT_TRUE(ChangeNameExtension(nameInString, c.nameAt, "MA5"));
    EXPECT_TRUE(ChangeExtension(dosInString, "MA5"));
    EXPECT_EQ(nameInString, c.asName);
    EXPECT_EQ(dosInString, c.asDos);
  }
  EXPECT_TRUE(HasNameExtension("E1.ma5", 0, "MA5"));
  EXPECT_TRUE(HasNameExtension("dir/e1.Mu~", 4, "MU~"));
  EXPECT_FALSE(HasNameExtension("E1.MA5X", 0, "MA5"));
  EXPECT_FALSE(HasNameExtension("MA5", 0, "MA5"));
  EXPECT_FALSE(HasNameExtension("x.MA5\\y", 0, "MA5"));
  EXPECT_EQ(platFinalComponentAt("c:dir\\sub/e1.map"), 10u);
  EXPECT_EQ(platFinalComponentAt("c:e1.map"), 2u);
  EXPECT_EQ(platFinalComponentAt("e1.map"), 0u);
}

TEST(PathTest, WildcardsMatchWithinANameWithoutRegardToCase) {
  struct Case {
    const char *pattern, *name;
    bool matches;
  };
  const Case cases[] = {
      {"*.MAP", "E1M1.MAP", true},
      {"*.MAP", "e1m1.map", true},
      {"*.MAP", "E1M1.MA5", false},
      {"E?M1.MAP", "E2M1.MAP", true},
      {"E?M1.MAP", "EM1.MAP", false},
      {"*", "ANY", true},
      {"e1m1.map", "E1M1.MAP", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"e1m1.", "E1M1", true},
      {"e1m1.", "E1M1.MAP", false},
      {"*.*", "README", true},
      {"*.", "E1M1", true},
      {"*.", "E1M1.MAP", false},
      {"\xe4.MAP", "\xc4.MAP", false},
      // "?" takes a whole UTF-8 character: É (2 bytes), € (3), an emoji (4).
      {"?1.MAP",
       "\xc3\x89"
       "1.MAP",
       true},
      {"??1.MAP",
       "\xc3\x89"
       "1.MAP",
       false},
      {"?", "\xe2\x82\xac", true},
      {"?", "\xf0\x9f\x98\x80", true},
      {"??.M", "\xf0\x9f\x98\x80.M", false},
      {"*?", "\xc3\xa9", true},
      {"*??.M", "\xc3\xa9.M", false},
      {"?x", "\xc3x", true},     // a lead byte alone is a character of its own
      {"??", "\x80\x80", true},  // and so is each stray continuation byte
  };
  for (const Case& c : cases)
    EXPECT_EQ(platWildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

// Only A to Z have a case. Their neighbours ("@" and "`", "[" and "{") and the letters of
// Latin-1 and UTF-8 differ from another byte by the same bit as a small letter from its
// capital, and none of them is folded.
TEST(PathTest, NamesAreTheSameButForTheCaseOfAToZOnly) {
  const struct {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"e1m1.map", "E1M1.MAP", true},
      {"az", "AZ", true},
      {"", "", true},
      {"@", "`", false},
      {"[", "{", false},
      {"\xe4.MAP", "\xc4.MAP", false},
      {"\xc3\xa9", "\xc3\x89", false},
      {"E1", "E1M1", false},
      {"E1M1", "E1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platSameName(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(platSameName(c.b, c.a), c.same) << c.b << " " << c.a;
  }
  for (char small = 'a'; small <= 'z'; ++small) {
    const char capital = static_cast<char>('A' + (small - 'a'));
    EXPECT_EQ(AsciiUpper(small), capital);
    EXPECT_EQ(AsciiUpper(capital), capital);
  }
  for (int byte = 0x80; byte <= 0xFF; ++byte)
    EXPECT_EQ(AsciiUpper(static_cast<char>(byte)), static_cast<char>(byte)) << byte;
}

// A host path and a name's form made in a string of the caller's are what the buffer of a
// path's full length gives, to the last byte that fits; the string is emptied when none is made.
TEST(PathTest, HostPathsAndFormsInStringsAreThoseOfAPathsBuffer) {
  std::string reference(kPathSize, '\0');
  const std::string longest(kPathSize - 1, 'a');
  const std::pair<std::string, std::string> paths[] = {
      {"maps\\sub\\", "E1.MAP"}, {"", "e1.map"}, {"maps/", ""},
      {"C:", "E1.MAP"},          {"", "a/b"},    {"", "E1."},
      {longest.substr(1), "b"},  {longest, "b"}, {longest.substr(0, 10), longest.substr(10)},
  };
  for (const auto& [folder, name] : paths) {
    SCOPED_TRACE(folder.substr(0, 20) + "|" + name.substr(0, 20));
    const HostPathResult expected = platHostPath(reference.data(), reference.size(), folder, name);
    std::string out = "in the way";
    EXPECT_EQ(platHostPath(out, folder, name), expected);
    EXPECT_EQ(out, expected == HostPathResult::kDone ? reference.c_str() : "");
  }
  const std::string names[] = {"e1m1.map", "",      "*.?a\xc3\xa9", "\xc9\x90\xc9\x90.map",
                               "\xff",     longest, longest + "a"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 20));
    const bool expected = platMatchForm(name, reference.data(), reference.size());
    std::string out = "in the way";
    EXPECT_EQ(platMatchForm(name, out), expected);
    EXPECT_EQ(out, expected ? reference.c_str() : "");
  }
}

}  // namespace
