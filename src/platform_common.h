// platform_common.h - the parts of the platform that every host shares: the observer of names
// made and removed, the pieces of a search pattern, and figures in DPMI units.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform.h"

namespace mapup6 {

/// Tells the observer (platObserveNames), if any, that the name of the host path `path` that
/// begins at `nameAt` was made, or removed.
void TellName(const char* path, std::size_t nameAt, bool made);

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
