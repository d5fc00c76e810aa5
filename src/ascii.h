// ascii.h - the case of A to Z, which DOS names, switches and the DEBUG setting are compared
// without; every other byte, those of UTF-8 sequences among them, stands for itself.
#pragma once

#include <algorithm>
#include <string_view>

namespace mapup6 {

/// `c` as a capital when it is one of a to z; any other byte unchanged.
constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// True when `a` and `b` are the same bytes but for the case of A to Z.
constexpr bool AsciiEqualIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

}  // namespace mapup6
