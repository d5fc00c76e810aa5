// floor.cpp - the file work of a map upgrade and nothing else: the bar for mapup6's batch.
//
// For every file the pattern names it makes the same system calls as mapup6 (one read into a
// block, then the tool's own commit: the new image written to NAME.MU~ with the original's
// mode and attributes and flushed, the never-replace renames to NAME.MA5 and back to NAME,
// the folder flushed), but the new image is a plain copy of the input: no conversion, no
// CRC. Its two blocks are reused from map to map, as the tool's are.
//   usage: floor PATTERN
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commit.h"
#include "mapup6.h"
#include "platform.h"

namespace {

using mapup6::MapImage;

bool Upgrade(const std::string& name, MapImage& in, MapImage& out) {
  const int h = mapup6::platOpenRead(name.c_str());
  if (h == -1) return false;
  const long length = mapup6::platFileLength(h);
  const bool read =
      length >= 0 && in.Reserve(length) && mapup6::platRead(h, in.bytes.get(), length) == length;
  mapup6::platClose(h);
  if (!read) return false;
  if (!out.Reserve(length)) return false;
  std::memcpy(out.bytes.get(), in.bytes.get(), static_cast<std::size_t>(length));

  static mapup6::MapNames names;  // static: on some hosts a path buffer is large for the stack
  return mapup6::MakeNames(name.c_str(), 0, names) == mapup6::HostPathResult::kDone &&
         mapup6::CommitImage(names, out.View());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor PATTERN\n");
    return 2;
  }
  std::vector<std::string> names;
  mapup6::find_t found;
  if (mapup6::platFindFirst(argv[1], &found) == mapup6::kFindOk) {
    do names.emplace_back(found.name);
    while (mapup6::platFindNext(&found) == mapup6::kFindOk);
  }
  mapup6::platFindClose(&found);
  MapImage in, out;
  for (const std::string& name : names) {
    if (!Upgrade(name, in, out)) {
      std::fprintf(stderr, "%s: failed\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
