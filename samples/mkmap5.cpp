// mkmap5.cpp - writes a version-5 map made by the sample generator.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mapgen.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: mkmap5 example FILE      the worked example (650 bytes)\n"
               "       mkmap5 empty FILE        no records (45 bytes)\n"
               "       mkmap5 maximal FILE      every table full\n"
               "       mkmap5 random SEED FILE  a small map picked by SEED\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Below this, argv[1] and the file name after it are known to exist; each kind then checks its
  // exact count, so a surplus argument ends in the usage text.
  if (argc < 3) return Usage();
  const std::string kind = argv[1];
  mapgen::Map5 map;
  if (kind == "example" && argc == 3) {
    map = mapgen::WorkedExample();
  } else if (kind == "empty" && argc == 3) {
    map = mapgen::EmptyMap();
  } else if (kind == "maximal" && argc == 3) {
    map = mapgen::MaximalMap();
  } else if (kind == "random" && argc == 4) {
    const auto seed = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    // Seed 123 gives n = 23, so 43 sectors, 149 walls and 76 sprites; n is at most 49. A SEED that
    // is no number reads as 0 and gives 20, 80 and 30.
    const int n = static_cast<int>(seed % 50);
    map = mapgen::RandomMap(seed, 20 + n, 80 + 3 * n, 30 + 2 * n);
  } else {
    return Usage();
  }
  const char* path = argv[argc - 1];
  if (!mapgen::WriteFile(path, map.Image())) {
    std::perror(path);
    return 1;
  }
  return 0;
}
