// platform_path.cpp - DOS path syntax and wildcards, as pure string code for every host.
#include "ascii.h"
#include "platform.h"

namespace mapup6 {

namespace {

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Bytes of the UTF-8 character at `at`: a lead byte with the continuation bytes after it. A
// byte that begins no sequence counts as a character of its own.
std::size_t CharacterLength(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  const std::size_t longest = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::size_t length = 1;
  while (length < longest && at + length < s.size() && IsContinuationByte(s[at + length])) ++length;
  return length;
}

// "*" takes any run of characters, "?" any one; the rest compare byte by byte without case.
// With `withDot`, the name is matched as if a "." followed it.
bool GlobMatch(std::string_view pattern, std::string_view name, bool withDot) {
  const std::size_t length = name.size() + withDot;
  auto at = [&](std::size_t i) { return i < name.size() ? name[i] : '.'; };
  auto step = [&](std::size_t i) { return i < name.size() ? CharacterLength(name, i) : 1; };
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < length) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += step(n);
    } else if (p < pattern.size() && AsciiUpper(pattern[p]) == AsciiUpper(at(n))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      starN += step(starN);
      n = starN;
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

std::size_t platFinalComponentAt(std::string_view path) {
  const PathParts parts = platPathSplit(path);
  return parts.drive.size() + parts.dir.size();
}

bool platWildcardMatch(std::string_view pattern, std::string_view name) {
  if (GlobMatch(pattern, name, false)) return true;
  // As on DOS, a name without an extension also answers to a pattern for an empty one:
  // "E1M1" is found by "e1m1." and by "*.*".
  return name.find('.') == std::string_view::npos && GlobMatch(pattern, name, true);
}

bool platSameName(std::string_view a, std::string_view b) {
  return AsciiEqualIgnoringCase(a, b);
}

}  // namespace mapup6
