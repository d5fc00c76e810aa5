// make_seeds.cpp - writes the fuzzer's seed maps, made by the sample generator.
//
// Small and maximal maps at the minor versions that convert differently (below 3 get the
// fixups), the worked example at every minor version, and a few random maps; each also as its
// version-6 conversion, named "converted-...", for the check's target.
#include <cstdio>
#include <string>
#include <vector>

#include "convert.h"
#include "mapgen.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  int failures = 0;
  auto write = [&](const std::string& name, const mapgen::Map5& map) {
    std::vector<mapgen::BYTE> image = map.Image();
    failures += !mapgen::WriteFile(dir + "/" + name, image);
    mapup6::MapImage v6;
    if (mapup6::ConvertImage(image.data(), static_cast<mapup6::slong>(image.size()), v6) ==
        mapup6::Conversion::kConverted)
      failures += !mapgen::WriteFile(dir + "/converted-" + name,
                                     {v6.bytes.get(), v6.bytes.get() + v6.length});
  };
  for (int minor = 0; minor < 256; ++minor) {
    mapgen::Map5 example = mapgen::WorkedExample();
    example.minor = minor;
    write("example-" + std::to_string(minor), example);
  }
  for (int minor : {0, 3}) {
    write("empty-" + std::to_string(minor), mapgen::EmptyMap(minor));
    write("maximal-" + std::to_string(minor), mapgen::MaximalMap(minor));
  }
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    write("random-" + std::to_string(seed),
          mapgen::RandomMap(seed, 3 * seed, 10 * seed, 5 * seed, seed % 4));
  }
  if (failures > 0) std::perror(dir.c_str());
  return failures > 0 ? 1 : 0;
}
