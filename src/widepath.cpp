// widepath.cpp - UTF-8 and UTF-16 names, and the long-path form of the Windows API.
#include "widepath.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mapup6 {

namespace {

constexpr char32_t kLargestCodePoint = 0x10FFFF;

bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Decodes one code point from `text` at `at`, moving `at` past it; false for a byte sequence
// that is not the shortest form of a code point.
bool DecodeUtf8(std::string_view text, std::size_t& at, char32_t& point) {
  const auto lead = static_cast<unsigned char>(text[at]);
  int extra = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    point = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    point = lead & 0x1F;
    extra = 1;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    point = lead & 0x0F;
    extra = 2;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    point = lead & 0x07;
    extra = 3;
    smallest = 0x10000;
  } else {
    return false;
  }
  if (text.size() - at - 1 < static_cast<std::size_t>(extra)) return false;
  for (int i = 1; i <= extra; ++i) {
    const auto c = static_cast<unsigned char>(text[at + i]);
    if (!IsContinuation(c)) return false;
    point = (point << 6) | (c & 0x3F);
  }
  at += 1 + extra;
  return point >= smallest && point <= kLargestCodePoint;
}

std::size_t EncodeUtf8(char32_t point, char* out) {
  if (point < 0x80) {
    out[0] = static_cast<char>(point);
    return 1;
  }
  if (point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (point >> 6));
    out[1] = static_cast<char>(0x80 | (point & 0x3F));
    return 2;
  }
  if (point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (point >> 12));
    out[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (point >> 18));
  out[1] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (point & 0x3F));
  return 4;
}

bool IsHighSurrogate(wchar_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(wchar_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Copies `text` behind `prefix` into `out`; false when it does not fit.
bool Prefixed(const wchar_t* prefix, std::wstring_view text, wchar_t* out, std::size_t size) {
  const std::size_t length = std::wcslen(prefix);
  if (length + text.size() + 1 > size) return false;
  std::wmemcpy(out, prefix, length);
  std::wmemcpy(out + length, text.data(), text.size());
  out[length + text.size()] = L'\0';
  return true;
}

bool StartsWith(std::wstring_view text, std::wstring_view start) {
  return text.substr(0, start.size()) == start;
}

// The texts of the WidePaths alive, and which are held; static, as a path of the host's
// length is too large for the stack.
wchar_t texts[kWidePaths][kWidePathSize];
bool held[kWidePaths];
// The full path that a long-path form is made from, needed only while a WidePath is made.
wchar_t full[kWidePathSize];

// A buffer that no WidePath holds, now held. There is always one: a WidePath is never held
// across a call that may make another, and no call holds more than kWidePaths.
std::size_t HoldBuffer() {
  std::size_t i = 0;
  while (i < kWidePaths && held[i]) ++i;
  if (i == kWidePaths) {
    std::fputs("Assertion failed: a wide path buffer is free\n", stderr);
    std::exit(1);
  }
  held[i] = true;
  return i;
}

}  // namespace

long Utf16FromUtf8(std::string_view text, wchar_t* out, std::size_t size) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    char32_t point = 0;
    if (!DecodeUtf8(text, at, point)) return -1;
    const std::size_t needed = point >= 0x10000 ? 2 : 1;
    if (units + needed + 1 > size) return -1;
    if (needed == 2) {
      point -= 0x10000;
      out[units++] = static_cast<wchar_t>(0xD800 + (point >> 10));
      out[units++] = static_cast<wchar_t>(0xDC00 + (point & 0x3FF));
    } else {
      out[units++] = static_cast<wchar_t>(point);
    }
  }
  if (size == 0) return -1;
  out[units] = L'\0';
  return static_cast<long>(units);
}

long Utf8FromUtf16(std::wstring_view text, char* out, std::size_t size) {
  std::size_t bytes = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    char32_t point = text[at];
    if (IsHighSurrogate(text[at]) && at + 1 < text.size() && IsLowSurrogate(text[at + 1])) {
      point = 0x10000 + ((point - 0xD800) << 10) + (text[++at] - 0xDC00);
    }
    char encoded[4];
    const std::size_t length = EncodeUtf8(point, encoded);
    if (bytes + length + 1 > size) return -1;
    std::memcpy(out + bytes, encoded, length);
    bytes += length;
  }
  if (size == 0) return -1;
  out[bytes] = '\0';
  return static_cast<long>(bytes);
}

WidePath::WidePath(std::string_view path, std::wstring_view suffix)
    : buffer_(HoldBuffer()), text_(texts[buffer_]) {
  const long length = Utf16FromUtf8(path, text_, kWidePathSize);
  if (length < 0 || !Prefixed(L"", suffix, text_ + length, kWidePathSize - length)) return;
  ok_ = true;
  if (StartsWith(text_, L"\\\\?\\") || StartsWith(text_, L"\\\\.\\")) return;  // as typed
  const ::DWORD fullLength = GetFullPathNameW(text_, kWidePathSize, full, nullptr);
  if (fullLength == 0) return;  // the system will say what is wrong with it
  if (fullLength < MAX_PATH) return;
  ok_ = fullLength < kWidePathSize;
  if (!ok_) return;
  const std::wstring_view whole(full, fullLength);
  ok_ = StartsWith(whole, L"\\\\")
            ? Prefixed(L"\\\\?\\UNC\\", whole.substr(2), text_, kWidePathSize)
            : Prefixed(L"\\\\?\\", whole, text_, kWidePathSize);
}

WidePath::~WidePath() {
  held[buffer_] = false;
}

}  // namespace mapup6
