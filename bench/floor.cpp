// floor.cpp - the file work of a map upgrade and nothing else: the bar for mapup6's batch.
//
// For every file the pattern names it makes the same system calls as mapup6 (one read into a
// block, the new image written to NAME.MU~ with the original's mode, the never-replace
// renames to NAME.MA5 and back to NAME), but the new image is a plain copy of the input:
// no conversion, no CRC. Its two blocks are reused from map to map, as the tool's are.
//   usage: floor PATTERN
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mapup6.h"
#include "platform.h"

namespace {

using mapup6::MapImage;

// The name with its extension replaced; `name` has one, as every found map does.
std::string WithExtension(const std::string& name, const char* ext) {
  return name.substr(0, name.rfind('.') + 1) + ext;
}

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

  const std::string temp = WithExtension(name, "MU~"), backup = WithExtension(name, "MA5");
  const int w = mapup6::platCreateNew(temp.c_str());
  if (w == -1) return false;
  const bool written = mapup6::platWrite(w, out.bytes.get(), length) == length &&
                       mapup6::platCopyMode(name.c_str(), w);
  if (!mapup6::platClose(w) || !written) return false;
  return mapup6::platRenameNoReplace(name.c_str(), backup.c_str()) == mapup6::RenameResult::kDone &&
         mapup6::platRenameNoReplace(temp.c_str(), name.c_str()) == mapup6::RenameResult::kDone;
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
