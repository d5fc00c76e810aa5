// growth.h - arrays in plain C allocation that grow by doubling, so that a shortage of memory
// is a result, never the end of the program.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <type_traits>

namespace mapup6 {

/// Makes `block` (room for `room` items of `T`) hold at least `needed` items: at least
/// twice the room, and 16 at first. False when memory ran out; both are then unchanged.
template <class T>
bool Grow(T*& block, std::size_t& room, std::size_t needed) {
  static_assert(std::is_trivially_copyable_v<T>, "realloc moves the items as bytes");
  if (needed <= room) return true;
  const std::size_t grown = std::max({needed, 2 * room, std::size_t{16}});
  // NOLINTNEXTLINE(bugprone-sizeof-expression): T may be a pointer, for an array of them
  void* bigger = std::realloc(block, grown * sizeof(T));
  if (bigger == nullptr) return false;
  block = static_cast<T*>(bigger);
  room = grown;
  return true;
}

}  // namespace mapup6
