// platform_common.h - the parts of the platform that every host shares: the list of names a
// directory search delivers, and figures in DPMI units.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform.h"

namespace mapup6 {

/// The names a search delivers, gathered when it starts and then sorted. Plain C allocation,
/// so that a shortage of memory is a result, never the end of the program.
struct FoundNames {
  char** names;
  std::size_t count;
  std::size_t capacity;
  std::size_t next;
};

/// Appends a copy of `name`; false when memory ran out.
bool AddFoundName(FoundNames& list, const char* name);

// A host's platFindFirst: BeginSearch, then its own gathering of names into the list, then
// FinishSearch. platFindNext and platFindClose are the same on every host.

/// Empties `info` and gives it a new, empty list, which it returns; null when memory ran out.
FoundNames* BeginSearch(find_t* info);
/// Puts the gathered names in byte order and delivers the first: kFindOk, kFindNoMoreFiles,
/// or kFindNoMemory when the gathering (`gathered` false) ran out of memory.
int FinishSearch(find_t* info, bool gathered);

/// The final component of a split path, where the wildcards are: its name and extension.
inline std::string_view FinalComponent(const PathParts& parts) {
  return {parts.name.data(), parts.name.size() + parts.ext.size()};
}

inline constexpr unsigned long long kPageSize = 4096;

/// A figure for a 32-bit field that is printed signed: at most 0x7FFFFFFF.
constexpr ulong Clamp32(unsigned long long v) {
  return v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<ulong>(v);
}

}  // namespace mapup6
