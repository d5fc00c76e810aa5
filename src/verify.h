// verify.h - the check of a map file: a version-6 map's records walked to its trailer, and the
// trailer's CRC-32 compared. The bytes of a file in, its state out; no disk and no output.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "mapfile.h"
#include "types.h"

namespace mapup6 {

enum class MapState {
  kIntact,    // a version-6 map whose records end where its trailer begins, which matches
  kDamaged,   // a version-6 map that is not, or a file too short to be anything but a map
  kVersion5,  // a map not converted yet
  kNotAMap,   // anything else
};

struct MapCheck {
  MapState state;
  const char* reason = nullptr;  // kDamaged: what is wrong, in a few words
};

/// Checks the whole file `file`. A file shorter than a header whose bytes begin a map's
/// signature is a map cut short, as the conversion also takes it.
MapCheck CheckMap(std::span<const BYTE> file);

/// What a file whose first bytes are no version-5 or version-6 header is, in a few words
/// ("cut short", "zeros where its header was", "no map header"); null when they are a map's
/// header. Beside a whole original under its backup name, such a file is a map no longer.
const char* NoMapHeader(std::span<const BYTE> file);

/// How to get back the original of the map `map` from its backup `backup`, as every line that
/// says so words it.
std::string RestoreAdviceFor(std::string_view backup, std::string_view map);

}  // namespace mapup6
