// Outside text made safe to print: each class of character that could steer a terminal or split
// a line is escaped, in lines and in records, and everything else prints byte for byte.
#include "printable.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string>

namespace {

using mapup6::Escaping;
using mapup6::FormatPrintable;
using mapup6::PrintableText;

// Joins the pieces that Next hands out until it returns false, so the cases compare whole results
// and don't depend on where the text is split.
std::string Printed(std::string_view text, Escaping escaping) {
  std::string out;
  PrintableText printed(text, escaping);
  for (std::string_view piece; printed.Next(piece);) out += piece;
  return out;
}

TEST(PrintableTest, EachClassOfCharacterIsEscapedAndTheRestIsKept) {
  struct Case {
    const char* what;
    // `line` is what kLines must give and `record` what kRecords must. They differ only for the
    // Windows path, since a record doubles a backslash and a line keeps it.
    std::string text, line, record;
  };
  // The text with a NUL is given its length, 5, or the string would end at its first byte.
  // Literals are split where a letter after a hex escape, as the A after \x80, would be read as
  // one more digit. Bytes that form no character are escaped one by one: the overlong E0 80 AF
  // gives three escapes.
  const Case cases[] = {
      {"plain", "E1M1.MAP", "E1M1.MAP", "E1M1.MAP"},
      {"a Windows path", "C:\\maps\\E1.MAP", "C:\\maps\\E1.MAP", "C:\\\\maps\\\\E1.MAP"},
      {"letters of two, three and four bytes", "\xC3\x89t\xC3\xA9 \xE5\x9C\xB0 \xF0\x9F\x97\xBA",
       "\xC3\x89t\xC3\xA9 \xE5\x9C\xB0 \xF0\x9F\x97\xBA",
       "\xC3\x89t\xC3\xA9 \xE5\x9C\xB0 \xF0\x9F\x97\xBA"},
      {"named C0 controls", "a\tb\nc\rd\x1B[8m", "a\\tb\\nc\\rd\\e[8m", "a\\tb\\nc\\rd\\e[8m"},
      {"other C0 controls and DEL", std::string("\0\x01\a\x1F\x7F", 5), "\\x00\\x01\\x07\\x1f\\x7f",
       "\\x00\\x01\\x07\\x1f\\x7f"},
      {"C1 controls as UTF-8", "\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0", "\\u0080\\u009b\\u009f\xC2\xA0",
       "\\u0080\\u009b\\u009f\xC2\xA0"},
      {"C1 controls as raw bytes", "\x80\x9B\x9F", "\\x80\\x9b\\x9f", "\\x80\\x9b\\x9f"},
      {"marks, embeddings, overrides and isolates",
       "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9"
       "\xE2\x80\x8D",
       "\\u061c\\u200e\\u200f\\u202a\\u202e\\u2066\\u2069\xE2\x80\x8D",
       "\\u061c\\u200e\\u200f\\u202a\\u202e\\u2066\\u2069\xE2\x80\x8D"},
      {"bytes of no character", "\xFF\xC0\xAF\xE0\x80\xAF\xED\xA0\x80\xF4\x90\x80\x80",
       "\\xff\\xc0\\xaf\\xe0\\x80\\xaf\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80",
       "\\xff\\xc0\\xaf\\xe0\\x80\\xaf\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
      {"a sequence cut short, then a letter",
       "\xE2\x80"
       "A\xF0\x9F",
       "\\xe2\\x80A\\xf0\\x9f", "\\xe2\\x80A\\xf0\\x9f"},
      {"the highest code points of each length", "\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
       "\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Printed(c.text, Escaping::kLines), c.line);
    EXPECT_EQ(Printed(c.text, Escaping::kRecords), c.record);
  }
}

// Declared apart from its body to carry the attribute, which lets the compiler check the arguments
// against the format: parameter 3 is the format, and its arguments start at 4.
int FormatInto(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int FormatInto(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = FormatPrintable(buffer, size, format, args);
  va_end(args);
  return length;
}

// What FormatPrintable makes of the format, with the length it says checked.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // The text must stay under 256 bytes: the length returned is that of the uncut text, so a longer
  // one would fail the check against strlen.
  char buffer[256];
  va_list args;
  va_start(args, format);
  const int length = FormatPrintable(buffer, sizeof buffer, format, args);
  va_end(args);
  EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(buffer));
  return buffer;
}

// The format's own text, its controls too, stays as written; each argument's text is escaped,
// and every other conversion prints as printf prints it.
TEST(PrintableTest, OnlyTheArgumentsOfAFormatAreEscaped) {
  EXPECT_EQ(Format("%s (%i): %s\n", "src\\mapup6", 790, "exists: a\x1B]0;x\a.MA5"),
            "src\\mapup6 (790): exists: a\\e]0;x\\x07.MA5\n");
  // The precision counts bytes of the argument before escaping: 3 takes a, CR and b, which print
  // as four characters.
  EXPECT_EQ(Format("%.*s%s%c|", 3, "a\rbcdef", "\xE2\x80\xAE", '\n'), "a\\rb\\u202e\\n|");
  // The width counts characters after escaping: a, tab, b becomes four characters, so %5s adds one
  // space.
  EXPECT_EQ(Format("[%5s][%-5s][%-*s]", "a\tb", "ab", 4, "x"), "[ a\\tb][ab   ][x   ]");
  EXPECT_EQ(Format("%ld %u %x %05d %% %c\t", -7L, 3u, 255u, 12, 'A'), "-7 3 ff 00012 % A\t");
}

TEST(PrintableTest, AFormatIntoAShortBufferIsCutAsVsnprintfCutsIt) {
  char buffer[6] = "xxxxx";
  // Five characters and the NUL fill the six bytes exactly.
  EXPECT_EQ(FormatInto(buffer, sizeof buffer, "%s!", "ab\r"), 5);
  EXPECT_STREQ(buffer, "ab\\r!");
  // With room for three characters the cut falls inside the escape \r, and the length returned is
  // still the full 5.
  EXPECT_EQ(FormatInto(buffer, 4, "%s!", "ab\r"), 5);
  EXPECT_STREQ(buffer, "ab\\");
  // No buffer and size 0 only measure: ESC becomes \e, two characters.
  EXPECT_EQ(FormatInto(nullptr, 0, "%s", "\x1B"), 2);
}

}  // namespace
