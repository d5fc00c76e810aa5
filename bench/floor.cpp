// floor.cpp - the file work of a map upgrade and nothing else: the bar for mapup6's batch.
//
// For every file the pattern names it makes the same system calls as mapup6 (one read into a
// block, the new image written to NAME.MU~ with the original's mode, the never-replace
// renames to NAME.MA5 and back to NAME), but the new image is a plain copy of the input:
// no conversion, no CRC. Its two blocks are reused from map to map.
//   usage: floor PATTERN
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace {

using mapup6::BYTE;

struct Block {
  std::unique_ptr<BYTE[]> bytes;
  long capacity = 0;
  BYTE* Reserve(long size) {
    if (size > capacity) {
      bytes.reset(new BYTE[size]);
      capacity = size;
    }
    return bytes.get();
  }
};

// The name with its extension replaced; `name` has one, as every found map does.
std::string WithExtension(const std::string& name, const char* ext) {
  return name.substr(0, name.rfind('.') + 1) + ext;
}

bool Upgrade(const std::string& name, Block& in, Block& out) {
  const int h = mapup6::platOpenRead(name.c_str());
  if (h == -1) return false;
  const long length = mapup6::platFileLength(h);
  BYTE* input = in.Reserve(length > 0 ? length : 1);
  const bool read = mapup6::platRead(h, input, length) == length;
  mapup6::platClose(h);
  if (!read) return false;
  BYTE* output = out.Reserve(length > 0 ? length : 1);
  std::memcpy(output, input, static_cast<std::size_t>(length));

  const std::string temp = WithExtension(name, "MU~"), backup = WithExtension(name, "MA5");
  const int w = mapup6::platCreateNew(temp.c_str());
  if (w == -1) return false;
  const bool written =
      mapup6::platWrite(w, output, length) == length && mapup6::platCopyMode(name.c_str(), w);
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
  Block in, out;
  for (const std::string& name : names) {
    if (!Upgrade(name, in, out)) {
      std::fprintf(stderr, "%s: failed\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
