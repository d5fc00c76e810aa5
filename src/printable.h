// printable.h - text from outside (names, arguments, a system's reasons) made safe to print:
// every character that could steer a terminal or split a line is shown as an escape.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string_view>

namespace mapup6 {

/// Where a text is printed. In lines for people a backslash stands for itself, so that a
/// Windows path reads as typed; in records it is escaped too, so that every escape undoes.
enum class Escaping { kLines, kRecords };

/// A text as it is printed, given a piece at a time: a run of bytes that print as they are, or
/// the escape of one character. Escaped are the C0 controls and DEL (`\t`, `\n`, `\r`, `\e`,
/// else `\xNN`), each byte that is not part of valid UTF-8 (`\xNN`), the C1 controls and the
/// marks, embeddings, overrides and isolates that reorder text (`\uNNNN`), and in records the
/// backslash (`\\`). A text that needs none is one piece, itself.
class PrintableText {
 public:
  PrintableText(std::string_view text, Escaping escaping) : rest_(text), escaping_(escaping) {}

  /// Sets `piece` to the next piece; false once the whole text is given. A piece lives until
  /// the next call.
  bool Next(std::string_view& piece);

 private:
  std::string_view rest_;
  Escaping escaping_;
  char escape_[8] = {};  // the longest escape, "\u202e", and its terminator
};

/// Receives the output of FormatPrintable, a piece at a time.
class TextSink {
 public:
  virtual void Put(std::string_view piece) = 0;

 protected:
  ~TextSink() = default;
};

/// Formats as vprintf does, but each argument's text (a %s, a %c) goes out escaped as in lines
/// for people (Escaping::kLines): the format's own text is the program's, its arguments may
/// come from anywhere. A conversion it does not know ends the output there.
void FormatPrintable(TextSink& sink, const char* format, va_list args);

/// FormatPrintable into `buffer`, as vsnprintf: at most `size` bytes with the terminator, and
/// the length that the whole output takes.
int FormatPrintable(char* buffer, std::size_t size, const char* format, va_list args);

}  // namespace mapup6
