// widepath.cpp - UTF-8 and UTF-16 names, and the long-path form of the Windows API.
#include "widepath.h"

#include <windows.h>

#include <algorithm>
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

static_assert(kClassicPathSize == MAX_PATH);

// The full path of `path` as the system makes it, on the heap: it may be as long as a path
// can be. Empty when the system cannot make it or it is longer than a path.
std::wstring FullPathOf(const wchar_t* path) {
  const ::DWORD room = GetFullPathNameW(path, 0, nullptr, nullptr);  // the terminator's too
  if (room == 0 || room > kWidePathSize) return {};
  std::wstring full(room, L'\0');
  const ::DWORD length = GetFullPathNameW(path, room, full.data(), nullptr);
  full.resize(length < room ? length : 0);
  return full;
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

WideText::WideText(std::string_view text, std::wstring_view suffix) {
  // Each byte of UTF-8 makes one UTF-16 unit at most.
  const std::size_t room = std::min(text.size() + suffix.size() + 1, kWidePathSize);
  if (room > std::size(inPlace_)) {
    longer_.resize(room);
    text_ = longer_.data();
  }
  const long length = Utf16FromUtf8(text, text_, room);
  if (length >= 0 && Prefixed(L"", suffix, text_ + length, room - length))
    units_ = length + static_cast<long>(suffix.size());
}

WidePath::WidePath(std::string_view path, std::wstring_view suffix) : typed_(path, suffix) {
  ok_ = typed_.ok();
  if (!ok_) return;
  const std::wstring_view text = typed_.view();
  if (StartsWith(text, L"\\\\?\\") || StartsWith(text, L"\\\\.\\")) return;  // as typed
  // The full path is made within the classic limit first: only a longer one is made again,
  // on the heap.
  wchar_t classic[kClassicPathSize];
  const ::DWORD length = GetFullPathNameW(typed_.c_str(), std::size(classic), classic, nullptr);
  if (length == 0) return;  // the system will say what is wrong with it
  if (length < MAX_PATH) return;
  const std::wstring full = FullPathOf(typed_.c_str());
  std::wstring_view whole = full, prefix = L"\\\\?\\";
  if (StartsWith(whole, L"\\\\")) {
    whole.remove_prefix(2);  // a share: \\server\share
    prefix = L"\\\\?\\UNC\\";
  }
  ok_ = !full.empty() && prefix.size() + whole.size() + 1 <= kWidePathSize;
  if (ok_) longForm_.assign(prefix).append(whole);
}

}  // namespace mapup6
