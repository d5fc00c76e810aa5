// batch.h - a batch of maps in a folder, and where each map is after a run that may have been
// cut off anywhere: for the fault sweeps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "convert.h"
#include "mapgen.h"
#include "support/testutil.h"

namespace batch {

using testutil::Bytes;
using testutil::TempDir;
using Files = std::map<std::string, Bytes>;

inline Bytes Converted(Bytes v5) {
  mapup6::MapImage out;
  EXPECT_EQ(mapup6::ConvertImage(v5.data(), static_cast<mapup6::slong>(v5.size()), out),
            mapup6::Conversion::kConverted);
  return Bytes(out.bytes.get(), out.bytes.get() + out.length);
}

// One map of a batch: its name without extension, its bytes before and after.
struct Map {
  std::string name;
  Bytes v5;
  Bytes v6;
};

inline std::vector<Map> MakeBatch(int maximal, int small) {
  std::vector<Map> batch;
  for (int i = 0; i < maximal + small; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%02d", i);
    const Bytes v5 = i < maximal
                         ? mapgen::MaximalMap(3 * (i % 2)).Image()
                         : mapgen::RandomMap(100 + i, 20 + i, 60 + 5 * i, 30 + i, i % 4).Image();
    batch.push_back({name, v5, Converted(v5)});
  }
  return batch;
}

inline void WriteBatch(const TempDir& dir, const std::vector<Map>& batch) {
  for (const Map& m : batch) testutil::WriteBytes(dir / (m.name + ".MAP"), m.v5);
}

// A tree of three folders, of one, two and three maps, each map named by its folder: A/M00,
// B/M01, B/M02, C/M03, C/M04, C/M05.
inline std::vector<Map> MakeTree() {
  std::vector<Map> tree = MakeBatch(0, 6);
  for (std::size_t i = 0; i < tree.size(); ++i)
    tree[i].name = std::string(1, "ABBCCC"[i]) + "/" + tree[i].name;
  return tree;
}

// Writes the originals of a tree's maps below `dir`, each in its folder.
inline void WriteTree(const std::string& dir, const std::vector<Map>& tree) {
  for (const Map& m : tree) {
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + m.name).parent_path());
    testutil::WriteBytes(dir + "/" + m.name + ".MAP", m.v5);
  }
}

// Where a map is: its original alone under its name, converted beside its backup, or in one
// of the states between that a second run finishes: a conversion's between its renames, or a
// restore's between its renames (the map set aside) or after them (the set-aside map not yet
// removed).
enum class State {
  kOriginal,
  kConverted,
  kBetweenRenames,
  kLost,
  kSetAside,
  kSetAsideBeside,
};

// Where a map is after a run that may have been cut off anywhere. A temporary file beside an
// untouched original may hold any part of the new image; what a restore sets aside is only
// ever the whole new map.
inline State Locate(const Files& files, const Map& m) {
  auto file = [&](const char* ext) {
    const auto it = files.find(m.name + ext);
    return it == files.end() ? nullptr : &it->second;
  };
  const Bytes *map = file(".MAP"), *backup = file(".MA5"), *temp = file(".MU~"),
              *aside = file(".MR~");
  // A part of the new image: a prefix of it, in which bytes that never reached the device
  // may read as zeros after a power cut.
  const bool tempIsPartial =
      !temp || (temp->size() <= m.v6.size() &&
                std::equal(temp->begin(), temp->end(), m.v6.begin(),
                           [](std::uint8_t t, std::uint8_t v) { return t == v || t == 0; }));
  const bool original = map && *map == m.v5 && !backup;
  const bool kept = !map && backup && *backup == m.v5;  // only the backup holds the map
  if (!aside) {
    if (original && tempIsPartial) return State::kOriginal;
    if (map && *map == m.v6 && backup && *backup == m.v5 && !temp) return State::kConverted;
    if (kept && temp && *temp == m.v6) return State::kBetweenRenames;
  } else if (*aside == m.v6 && !temp) {
    if (kept) return State::kSetAside;
    if (original) return State::kSetAsideBeside;
  }
  return State::kLost;
}

// Lengths to cut an image to: every one up to `dense`, then `samples` spread over the rest
// and the last few.
inline std::vector<std::size_t> CutLengths(std::size_t size, std::size_t dense,
                                           std::size_t samples) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n < std::min(size, dense); ++n) lengths.push_back(n);
  for (std::size_t i = 0; i < samples && size > dense; ++i)
    lengths.push_back(dense + (size - dense) * i / samples);
  for (std::size_t back = 1; back <= 8 && back <= size; ++back) lengths.push_back(size - back);
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  return lengths;
}

}  // namespace batch
