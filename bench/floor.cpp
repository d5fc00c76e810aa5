// floor.cpp - the file work of a map upgrade and nothing else: the bars for mapup6's batch.
//
// For every file the patterns name it reads the file into a block, holding it open as the tool
// holds a map until its commit, and makes a new image of it by a plain copy (no conversion, no
// CRC); then it commits it through the tool's own steps, in groups as the tool makes them (the
// maps of one folder, at most kGroupMaps and kGroupBytes after the first, fewer when the
// process may open few files), in the order the mode gives:
//   durable   the best order for a durable group: every new file written under NAME.MU~ with
//             the original's mode and attributes and its writeback started, then every one
//             flushed, then the renames to NAME.MA5 and back to NAME, then one folder flush;
//   one-by-one  each map committed durably, all its steps, before the next is read;
//   no-flush  the same files and renames with no flush at all, so that nothing is durable.
// The two blocks are reused from map to map, as the tool's are. When a step fails, the maps
// of its group not yet put in place are dropped, their new files removed, and the run ends.
//   usage: floor durable|one-by-one|no-flush PATTERN...
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commit.h"
#include "convert.h"
#include "group.h"
#include "listing.h"
#include "platform.h"

namespace {

using mapup6::MapImage;
using mapup6::MapNames;
using mapup6::StagedFile;

enum class Mode { kDurable, kOneByOne, kNoFlush };

// A map as a search found it: its DOS path, and where its name begins in it.
struct Found {
  std::string path;
  std::size_t nameAt;
};

// Its names, made again for each step as the tool's group does; false when they do not fit.
bool Name(const Found& map, MapNames& names) {
  return mapup6::MakeNames(map.path.c_str(), map.nameAt, names) == mapup6::HostPathResult::kDone;
}

// Lets the map go, unless a step already did.
void LetGo(StagedFile& staged) {
  if (staged.held != -1) mapup6::platClose(staged.held);
  staged.held = -1;
}

// A map read and copied into `out`: its stamp in `staged`, and the map held open there.
bool Load(const MapNames& names, MapImage& in, MapImage& out, StagedFile& staged) {
  int h = -1;
  if (mapup6::platOpenStamped(names.filename, h, staged.original) != mapup6::OpenResult::kOpened)
    return false;
  const auto length = static_cast<long>(staged.original.size);  // a map is far below 2 GiB
  const auto size = static_cast<mapup6::slong>(length);
  if (!in.Reserve(size) || mapup6::platRead(h, in.bytes.get(), length) != length ||
      !mapup6::platHold(names.filename, h)) {
    mapup6::platClose(h);
    return false;
  }
  staged.held = h;
  if (!out.Reserve(size)) return false;
  std::memcpy(out.bytes.get(), in.bytes.get(), static_cast<std::size_t>(length));
  return true;
}

// The new file as the tool writes it, without the writeback it starts.
bool WriteWithoutFlush(const MapNames& names, const MapImage& image, StagedFile& staged) {
  const int h = mapup6::platCreateNew(names.tempname);
  if (h == -1) return false;
  const bool written = mapup6::platStampOf(h, staged.temporary) &&
                       mapup6::platWrite(h, image.bytes.get(), image.length) == image.length &&
                       mapup6::platCopyMode(staged.held, h);
  if (written) mapup6::platCopyAttributes(staged.held, h);
  const bool closed = mapup6::platClose(h);
  if (!written || !closed) mapup6::platRemove(names.tempname);
  return written && closed;
}

// The commit's steps for one map, with nothing between them.
bool CommitAlone(const MapNames& names, const MapImage& image, StagedFile& staged) {
  return mapup6::StageImage(names, image.View(), staged) == nullptr &&
         mapup6::FlushStaged(names, staged) == nullptr &&
         mapup6::PutInPlace(names, staged) == nullptr && mapup6::FlushFolderOf(names) == nullptr;
}

// The maps of one folder whose new files are staged (durable) and not yet settled.
class Group {
 public:
  Group()
      : capacity_(std::clamp<std::size_t>(mapup6::platOpenFileLimit() / 8, 1, mapup6::kGroupMaps)) {
  }

  // As the tool's: of one folder, at most so many maps, and so many bytes after the first.
  bool HasRoomFor(const Found& map, std::size_t bytes) const {
    if (maps_.empty()) return true;
    const Found& first = *maps_.front();
    return maps_.size() < capacity_ && bytes <= mapup6::kGroupBytes - bytes_ &&
           first.nameAt == map.nameAt &&
           first.path.compare(0, first.nameAt, map.path, 0, map.nameAt) == 0;
  }

  void Add(const Found& map, const StagedFile& staged, std::size_t bytes) {
    if (!maps_.empty()) bytes_ += bytes;
    maps_.push_back(&map);
    staged_.push_back(staged);
  }

  // Flushes every new file, puts each map in place, flushes the folder once. On a failure the
  // maps not yet put in place are dropped.
  bool Settle() {
    const bool settled = FlushAll() && PlaceAll() && FlushFolder();
    Empty();
    return settled;
  }

  // Drops every map from `first` on: each left as it was, its new file removed.
  void DropFrom(std::size_t first) {
    for (std::size_t i = first; i < maps_.size(); ++i) {
      if (Name(*maps_[i], names_)) mapup6::DropStaged(names_, staged_[i]);
      LetGo(staged_[i]);
    }
  }

  void Empty() {
    maps_.clear();
    staged_.clear();
    bytes_ = 0;
  }

 private:
  bool FlushAll() {
    for (std::size_t i = 0; i < maps_.size(); ++i) {
      if (!Name(*maps_[i], names_) || mapup6::FlushStaged(names_, staged_[i]) != nullptr) {
        DropFrom(0);  // nothing is put in place yet
        return false;
      }
    }
    return true;
  }

  bool PlaceAll() {
    for (std::size_t i = 0; i < maps_.size(); ++i) {
      if (!Name(*maps_[i], names_) || mapup6::PutInPlace(names_, staged_[i]) != nullptr) {
        DropFrom(i + 1);
        return false;
      }
    }
    return true;
  }

  bool FlushFolder() {
    return maps_.empty() ||
           (Name(*maps_.front(), names_) && mapup6::FlushFolderOf(names_) == nullptr);
  }

  std::size_t capacity_;
  std::size_t bytes_ = 0;
  std::vector<const Found*> maps_;
  std::vector<StagedFile> staged_;
  MapNames names_;
};

bool UpgradeOne(Mode mode, const Found& map, MapImage& in, MapImage& out, Group& group) {
  static MapNames names;  // static: on some hosts a path buffer is large for the stack
  StagedFile staged;
  if (!Name(map, names) || !Load(names, in, out, staged)) {
    LetGo(staged);
    return false;
  }
  const auto bytes = static_cast<std::size_t>(out.length);
  if (mode == Mode::kDurable && !group.HasRoomFor(map, bytes) && !group.Settle()) {
    LetGo(staged);
    return false;
  }
  bool done = true;
  switch (mode) {
    case Mode::kOneByOne:
      done = CommitAlone(names, out, staged);
      break;
    case Mode::kNoFlush:
      done = WriteWithoutFlush(names, out, staged) && mapup6::PutInPlace(names, staged) == nullptr;
      break;
    case Mode::kDurable:
      done = mapup6::StageImage(names, out.View(), staged) == nullptr;
      if (done) group.Add(map, staged, bytes);
      break;
  }
  if (!done) LetGo(staged);
  return done;
}

bool Upgrade(Mode mode, const std::vector<Found>& maps) {
  MapImage in, out;
  static Group group;  // static: it holds a path buffer
  for (const Found& map : maps) {
    if (!UpgradeOne(mode, map, in, out, group)) {
      group.DropFrom(0);
      group.Empty();
      return false;
    }
  }
  return group.Settle();
}

// The ordinary files that `pattern` names, searched as the tool searches, so that the look-ups
// in any case are served alike.
void Search(const char* pattern, std::vector<Found>& maps) {
  const std::size_t nameAt = mapup6::platFinalComponentAt(pattern);
  mapup6::find_t found;
  if (mapup6::listFindFirst(pattern, &found) == mapup6::kFindOk) {
    do maps.push_back({std::string(pattern, nameAt) + found.name, nameAt});
    while (mapup6::platFindNext(&found) == mapup6::kFindOk);
  }
  mapup6::platFindClose(&found);
}

}  // namespace

int main(int argc, char** argv) {
  const struct {
    const char* name;
    Mode mode;
  } modes[] = {
      {"durable", Mode::kDurable}, {"one-by-one", Mode::kOneByOne}, {"no-flush", Mode::kNoFlush}};
  const auto* mode =
      argc >= 3 ? std::find_if(std::begin(modes), std::end(modes),
                               [&](const auto& m) { return !std::strcmp(m.name, argv[1]); })
                : std::end(modes);
  if (mode == std::end(modes)) {
    std::fprintf(stderr, "usage: floor durable|one-by-one|no-flush PATTERN...\n");
    return 2;
  }
  std::vector<Found> maps;
  for (int i = 2; i < argc; ++i) Search(argv[i], maps);
  if (!Upgrade(mode->mode, maps)) {
    std::fprintf(stderr, "floor: a map failed\n");
    return 1;
  }
  return 0;
}
