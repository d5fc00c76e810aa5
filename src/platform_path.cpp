// platform_path.cpp - DOS path syntax and wildcards, as pure string code for every host.
#include <cstring>
#include <string>

#include "platform.h"

namespace mapup6 {

namespace {

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char FoldCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// "*" takes any run of characters, "?" any one; the rest compare without case.
bool GlobMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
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
  if (length + 1 > size) return false;
  std::string joined;
  joined.reserve(length);
  joined.append(parts.drive).append(parts.dir);
  if (addSep) joined += '\\';
  joined.append(parts.name);
  if (addDot) joined += '.';
  joined.append(parts.ext);
  std::memcpy(out, joined.c_str(), length + 1);  // the pieces may view `out` itself
  return true;
}

bool platWildcardMatch(std::string_view pattern, std::string_view name) {
  if (GlobMatch(pattern, name)) return true;
  // As on DOS, a name without an extension also answers to a pattern for an empty one:
  // "E1M1" is found by "e1m1." and by "*.*".
  return name.find('.') == std::string_view::npos && GlobMatch(pattern, std::string(name) + '.');
}

}  // namespace mapup6
