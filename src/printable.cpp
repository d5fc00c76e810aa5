// printable.cpp - text from outside (names, arguments, a system's reasons) made safe to print:
// every character that could steer a terminal or split a line is shown as an escape.
#include "printable.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace mapup6 {

namespace {

// The length of the valid UTF-8 sequence at the start of `text` and its code point; 0 when
// its first byte begins none (a stray continuation, an overlong form, a surrogate, a code
// point past U+10FFFF, a sequence cut short).
std::size_t DecodeUtf8(std::string_view text, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below
    if (lead == 0xED) high = 0x9F;  // surrogates above
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF above
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  code = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  return length;
}

// True for a code point shown escaped although it is valid UTF-8: the C1 controls, which
// some terminals obey as ESC sequences, and the marks, embeddings, overrides and isolates
// that make a line read in another order than its bytes.
bool Hidden(char32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// The name of an escape that reads as C writes it, or 0 for one written by its number.
char NamedEscape(unsigned char c) {
  switch (c) {
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case 0x1B:
      return 'e';
    default:
      return '\0';
  }
}

}  // namespace

bool PrintableText::Next(std::string_view& piece) {
  if (rest_.empty()) return false;
  std::size_t plain = 0;  // the bytes that print as they are
  while (plain < rest_.size()) {
    const auto c = static_cast<unsigned char>(rest_[plain]);
    if (c >= 0x20 && c < 0x7F && (c != '\\' || escaping_ == Escaping::kLines)) {
      ++plain;
      continue;
    }
    if (c < 0x80) break;
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(rest_.substr(plain), code);
    if (length == 0 || Hidden(code)) break;
    plain += length;
  }
  if (plain > 0) {
    piece = rest_.substr(0, plain);
    rest_.remove_prefix(plain);
    return true;
  }
  const auto c = static_cast<unsigned char>(rest_[0]);
  char32_t code = 0;
  const std::size_t length = c < 0x80 ? 1 : std::max<std::size_t>(DecodeUtf8(rest_, code), 1);
  if (c == '\\') {
    std::snprintf(escape_, sizeof escape_, "\\\\");
  } else if (NamedEscape(c) != '\0') {
    std::snprintf(escape_, sizeof escape_, "\\%c", NamedEscape(c));
  } else if (length > 1) {  // a code point of its own
    std::snprintf(escape_, sizeof escape_, "\\u%04x", static_cast<unsigned>(code));
  } else {  // a control, DEL, or a byte of no character
    std::snprintf(escape_, sizeof escape_, "\\x%02x", c);
  }
  piece = escape_;
  rest_.remove_prefix(length);
  return true;
}

namespace {

// A va_list that the formatting steps below can take by reference on every host.
struct Args {
  va_list list;
};

// One conversion of a format: what lies between its '%' and its letter, read.
struct Directive {
  char flags[8] = {};
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
  char length[3] = {};
  char conversion = '\0';
};

// Reads the conversion after a '%' at `p`, its `*` taken from the arguments; the character
// after it.
const char* ReadDirective(const char* p, Args& args, Directive& directive) {
  std::size_t flags = 0;
  while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
    if (flags + 1 < sizeof directive.flags) directive.flags[flags++] = *p;
    ++p;
  }
  if (*p == '*') {
    directive.width = va_arg(args.list, int);
    if (directive.width < 0) {  // as printf takes it: left-justified
      if (flags + 1 < sizeof directive.flags) directive.flags[flags++] = '-';
      directive.width = -directive.width;
    }
    ++p;
  } else {
    for (directive.width = *p >= '0' && *p <= '9' ? 0 : -1; *p >= '0' && *p <= '9'; ++p)
      directive.width = directive.width * 10 + (*p - '0');
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      directive.precision = va_arg(args.list, int);  // a negative one is as none
      ++p;
    } else {
      for (directive.precision = 0; *p >= '0' && *p <= '9'; ++p)
        directive.precision = directive.precision * 10 + (*p - '0');
    }
  }
  std::size_t length = 0;
  while (*p != '\0' && std::strchr("hlzjtL", *p) != nullptr) {
    if (length + 1 < sizeof directive.length) directive.length[length++] = *p;
    ++p;
  }
  directive.conversion = *p;
  return *p == '\0' ? p : p + 1;
}

// Puts `text` escaped, padded with spaces to the width, as printf pads a string.
void PutText(TextSink& sink, std::string_view text, const Directive& directive) {
  std::size_t shown = 0;
  PrintableText measure(text, Escaping::kLines);
  for (std::string_view piece; measure.Next(piece);) shown += piece.size();
  const bool left = std::strchr(directive.flags, '-') != nullptr;
  const std::size_t pad = directive.width > 0 && static_cast<std::size_t>(directive.width) > shown
                              ? static_cast<std::size_t>(directive.width) - shown
                              : 0;
  for (std::size_t i = 0; i < pad && !left; ++i) sink.Put(" ");
  PrintableText printed(text, Escaping::kLines);
  for (std::string_view piece; printed.Next(piece);) sink.Put(piece);
  for (std::size_t i = 0; i < pad && left; ++i) sink.Put(" ");
}

// Puts a value that is no text (a number, a pointer) as snprintf formats it alone, its
// length modifier `length` in place of the format's.
template <typename T>
void PutValue(TextSink& sink, const Directive& directive, const char* length, T value) {
  char format[32];
  char* f = format;
  *f++ = '%';
  f = std::copy_n(directive.flags, std::strlen(directive.flags), f);
  if (directive.width >= 0) f += std::snprintf(f, 12, "%d", directive.width);
  if (directive.precision >= 0) f += std::snprintf(f, 13, ".%d", directive.precision);
  f = std::copy_n(length, std::strlen(length), f);
  *f++ = directive.conversion;
  *f = '\0';
  char small[64];
  const int size = std::snprintf(small, sizeof small, format, value);  // NOLINT: directive checked
  if (size < 0) return;
  if (static_cast<std::size_t>(size) < sizeof small) {
    sink.Put({small, static_cast<std::size_t>(size)});
    return;
  }
  char* large = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
  if (large == nullptr) return;  // a width beyond any line: its spaces are lost, not the run
  std::snprintf(large, static_cast<std::size_t>(size) + 1, format, value);  // NOLINT
  sink.Put({large, static_cast<std::size_t>(size)});
  std::free(large);
}

// A signed integer argument, read as the type its length names, widened.
std::intmax_t SignedArgument(const Directive& directive, Args& args) {
  const std::string_view length(directive.length);
  if (length == "l") return va_arg(args.list, long);
  if (length == "ll") return va_arg(args.list, long long);
  if (length == "z") return va_arg(args.list, std::make_signed_t<std::size_t>);
  if (length == "j") return va_arg(args.list, std::intmax_t);
  if (length == "t") return va_arg(args.list, std::ptrdiff_t);
  const int value = va_arg(args.list, int);  // none, h or hh: promoted to int
  if (length == "h") return static_cast<short>(value);
  if (length == "hh") return static_cast<signed char>(value);
  return value;
}

// An unsigned integer argument, read as the type its length names, widened.
std::uintmax_t UnsignedArgument(const Directive& directive, Args& args) {
  const std::string_view length(directive.length);
  if (length == "l") return va_arg(args.list, unsigned long);
  if (length == "ll") return va_arg(args.list, unsigned long long);
  if (length == "z") return va_arg(args.list, std::size_t);
  if (length == "j") return va_arg(args.list, std::uintmax_t);
  if (length == "t") return static_cast<std::uintmax_t>(va_arg(args.list, std::ptrdiff_t));
  const unsigned value = va_arg(args.list, unsigned);  // none, h or hh: promoted
  if (length == "h") return static_cast<unsigned short>(value);
  if (length == "hh") return static_cast<unsigned char>(value);
  return value;
}

// Puts one conversion; false for one it does not know.
bool PutConversion(TextSink& sink, const Directive& directive, Args& args) {
  switch (directive.conversion) {
    case 's': {
      const char* text = va_arg(args.list, const char*);
      if (text == nullptr) text = "(null)";
      const std::size_t size = directive.precision >= 0
                                   ? strnlen(text, static_cast<std::size_t>(directive.precision))
                                   : std::strlen(text);
      PutText(sink, {text, size}, directive);
      return true;
    }
    case 'c': {
      const char c = static_cast<char>(va_arg(args.list, int));
      PutText(sink, {&c, 1}, directive);
      return true;
    }
    case 'd':
    case 'i':
      PutValue(sink, directive, "j", SignedArgument(directive, args));
      return true;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      PutValue(sink, directive, "j", UnsignedArgument(directive, args));
      return true;
    case 'p':
      PutValue(sink, directive, "", va_arg(args.list, void*));
      return true;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (std::string_view(directive.length) == "L") {
        PutValue(sink, directive, "L", va_arg(args.list, long double));
      } else {
        PutValue(sink, directive, "", va_arg(args.list, double));
      }
      return true;
    default:
      return false;
  }
}

// FormatPrintable's sink for a buffer of a fixed size, counting what does not fit.
class BufferSink final : public TextSink {
 public:
  BufferSink(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}
  void Put(std::string_view piece) override {
    if (used_ + 1 < size_) {
      const std::size_t room = size_ - 1 - used_;
      std::memcpy(buffer_ + used_, piece.data(), std::min(room, piece.size()));
    }
    used_ += piece.size();
  }
  int End() {
    if (size_ > 0) buffer_[std::min(used_, size_ - 1)] = '\0';
    return static_cast<int>(used_);
  }

 private:
  char* buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
};

}  // namespace

void FormatPrintable(TextSink& sink, const char* format, va_list args) {
  Args copy;
  va_copy(copy.list, args);
  const char* p = format;
  while (*p != '\0') {
    const char* percent = std::strchr(p, '%');
    if (percent == nullptr) percent = p + std::strlen(p);
    if (percent != p) sink.Put({p, static_cast<std::size_t>(percent - p)});
    if (*percent == '\0') break;
    if (percent[1] == '%') {
      sink.Put("%");
      p = percent + 2;
      continue;
    }
    Directive directive;
    p = ReadDirective(percent + 1, copy, directive);
    if (!PutConversion(sink, directive, copy)) break;
  }
  va_end(copy.list);
}

int FormatPrintable(char* buffer, std::size_t size, const char* format, va_list args) {
  BufferSink sink(buffer, size);
  FormatPrintable(sink, format, args);
  return sink.End();
}

}  // namespace mapup6
