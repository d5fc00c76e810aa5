// platform_common.h - the parts of the platform that every host shares: the list of names a
// directory search delivers, and figures in DPMI units.
#pragma once

#include <cstddef>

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

/// A new, empty list, or null when memory ran out.
FoundNames* NewFoundNames();
/// Frees the list and its names; null is fine.
void FreeFoundNames(FoundNames* list);
/// Appends a copy of `name`; false when memory ran out.
bool AddFoundName(FoundNames& list, const char* name);
/// Puts the names in byte order, the order in which they are delivered.
void SortFoundNames(FoundNames& list);
/// Copies the next name of the search's list into `info`: kFindOk, or kFindNoMoreFiles. The
/// host's platFindFirst fills the list and delivers the first name with it.
int DeliverFoundName(find_t* info);

inline constexpr unsigned long long kPageSize = 4096;

/// A figure for a 32-bit field that is printed signed: at most 0x7FFFFFFF.
constexpr ulong Clamp32(unsigned long long v) {
  return v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<ulong>(v);
}

}  // namespace mapup6
