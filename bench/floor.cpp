// floor.cpp - the file work of a map upgrade and nothing else: the bars for mapup6's batch.
//
// For every file the pattern names it reads the file into a block and makes a new image of it
// by a plain copy (no conversion, no CRC), then commits it through the tool's own steps, in
// the order the mode gives:
//   durable   the best order for a durable batch: every new file written under NAME.MU~ with
//             the original's mode and attributes and its writeback started, then every one
//             flushed, then the renames to NAME.MA5 and back to NAME, then one folder flush;
//   one-by-one  each map committed durably, all its steps, before the next is read;
//   no-flush  the same files and renames with no flush at all, so that nothing is durable.
// The two blocks are reused from map to map, as the tool's are.
//   usage: floor durable|one-by-one|no-flush PATTERN
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commit.h"
#include "convert.h"
#include "listing.h"
#include "platform.h"

namespace {

using mapup6::MapImage;
using mapup6::MapNames;
using mapup6::StagedFile;

enum class Mode { kDurable, kOneByOne, kNoFlush };

// A map read and copied into `out`; its names in `names`, its stamp in `staged`.
bool Load(const std::string& name, MapImage& in, MapImage& out, MapNames& names,
          StagedFile& staged) {
  const int h = mapup6::platOpenRead(name.c_str());
  if (h == -1) return false;
  if (!mapup6::platStampOf(h, staged.original)) return false;
  const long length = mapup6::platFileLength(h);
  const auto size = static_cast<mapup6::slong>(length);  // a map is far below 2 GiB
  const bool read =
      length >= 0 && in.Reserve(size) && mapup6::platRead(h, in.bytes.get(), length) == length;
  mapup6::platClose(h);
  if (!read || !out.Reserve(size)) return false;
  std::memcpy(out.bytes.get(), in.bytes.get(), static_cast<std::size_t>(length));
  return mapup6::MakeNames(name.c_str(), 0, names) == mapup6::HostPathResult::kDone;
}

// The new file as the tool writes it, without the writeback it starts.
bool WriteWithoutFlush(const MapNames& names, const MapImage& image, StagedFile& staged) {
  const int h = mapup6::platCreateNew(names.tempname);
  if (h == -1) return false;
  const bool written = mapup6::platStampOf(h, staged.temporary) &&
                       mapup6::platWrite(h, image.bytes.get(), image.length) == image.length &&
                       mapup6::platCopyMode(names.filename, h);
  if (written) mapup6::platCopyAttributes(names.filename, h);
  return mapup6::platClose(h) && written;
}

// The commit's steps for one map, with nothing between them.
bool CommitAlone(const MapNames& names, const MapImage& image, StagedFile& staged) {
  return mapup6::StageImage(names, image.View(), staged) == nullptr &&
         mapup6::FlushStaged(names, staged) == nullptr &&
         mapup6::PutInPlace(names, staged) == nullptr && mapup6::FlushFolderOf(names) == nullptr;
}

bool Upgrade(Mode mode, const std::vector<std::string>& files) {
  MapImage in, out;
  static MapNames names;  // static: on some hosts a path buffer is large for the stack
  std::vector<StagedFile> staged;
  for (const std::string& file : files) {
    StagedFile& map = staged.emplace_back();
    if (!Load(file, in, out, names, map)) return false;
    if (mode == Mode::kOneByOne && !CommitAlone(names, out, map)) return false;
    if (mode == Mode::kNoFlush &&
        (!WriteWithoutFlush(names, out, map) || mapup6::PutInPlace(names, map) != nullptr))
      return false;
    if (mode == Mode::kDurable && mapup6::StageImage(names, out.View(), map) != nullptr)
      return false;
  }
  if (mode != Mode::kDurable) return true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (mapup6::MakeNames(files[i].c_str(), 0, names) != mapup6::HostPathResult::kDone ||
        mapup6::FlushStaged(names, staged[i]) != nullptr)
      return false;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (mapup6::MakeNames(files[i].c_str(), 0, names) != mapup6::HostPathResult::kDone ||
        mapup6::PutInPlace(names, staged[i]) != nullptr)
      return false;
  }
  return files.empty() || mapup6::FlushFolderOf(names) == nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const struct {
    const char* name;
    Mode mode;
  } modes[] = {
      {"durable", Mode::kDurable}, {"one-by-one", Mode::kOneByOne}, {"no-flush", Mode::kNoFlush}};
  const auto* mode =
      argc == 3 ? std::find_if(std::begin(modes), std::end(modes),
                               [&](const auto& m) { return !std::strcmp(m.name, argv[1]); })
                : std::end(modes);
  if (mode == std::end(modes)) {
    std::fprintf(stderr, "usage: floor durable|one-by-one|no-flush PATTERN\n");
    return 2;
  }
  std::vector<std::string> files;
  mapup6::find_t found;
  // Searched as the tool searches, so that the look-ups in any case are served alike.
  if (mapup6::listFindFirst(argv[2], &found) == mapup6::kFindOk) {
    do files.emplace_back(found.name);
    while (mapup6::platFindNext(&found) == mapup6::kFindOk);
  }
  mapup6::platFindClose(&found);
  if (!Upgrade(mode->mode, files)) {
    std::fprintf(stderr, "floor: a map failed\n");
    return 1;
  }
  return 0;
}
