// platform_path.cpp - DOS path syntax and wildcards, as pure string code for every host.
#include <algorithm>
#include <cstring>

#include "platform.h"

namespace mapup6 {

namespace {

constexpr std::size_t kLongestJoin = 4095;

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char FoldCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// "*" takes any run of characters, "?" any one; the rest compare without case. With
// `withDot`, the name is matched as if a "." followed it.
bool GlobMatch(std::string_view pattern, std::string_view name, bool withDot) {
  const std::size_t length = name.size() + withDot;
  auto at = [&](std::size_t i) { return i < name.size() ? name[i] : '.'; };
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < length) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(at(n)))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

PathParts platPathSplit(std::string_view path) {
  PathParts parts;
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
    parts.drive = path.substr(0, 2);
    path.remove_prefix(2);
  }
  const std::size_t lastSep = path.find_last_of("\\/");
  if (lastSep != std::string_view::npos) {
    parts.dir = path.substr(0, lastSep + 1);
    path.remove_prefix(lastSep + 1);
  }
  const std::size_t dot = path.rfind('.');
  parts.name = path.substr(0, dot);
  if (dot != std::string_view::npos) parts.ext = path.substr(dot);
  return parts;
}

bool platPathJoin(char* out, std::size_t size, const PathParts& parts) {
  const bool addSep = !parts.dir.empty() && !platIsSeparator(parts.dir.back());
  const bool addDot = !parts.ext.empty() && parts.ext.front() != '.';
  const std::size_t length = parts.drive.size() + parts.dir.size() + addSep + parts.name.size() +
                             addDot + parts.ext.size();
  char joined[kLongestJoin + 1];  // the pieces may view `out` itself
  if (length + 1 > size || length > kLongestJoin) return false;
  char* p = joined;
  auto put = [&p](std::string_view piece) { p = std::copy(piece.begin(), piece.end(), p); };
  put(parts.drive);
  put(parts.dir);
  if (addSep) *p++ = '\\';
  put(parts.name);
  if (addDot) *p++ = '.';
  put(parts.ext);
  *p = '\0';
  std::memcpy(out, joined, length + 1);
  return true;
}

bool platWildcardMatch(std::string_view pattern, std::string_view name) {
  if (GlobMatch(pattern, name, false)) return true;
  // As on DOS, a name without an extension also answers to a pattern for an empty one:
  // "E1M1" is found by "e1m1." and by "*.*".
  return name.find('.') == std::string_view::npos && GlobMatch(pattern, name, true);
}

bool platSameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

}  // namespace mapup6
