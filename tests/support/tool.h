// tool.h - runs the built mapup6 in a folder and reads back what it did.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapgen.h"
#include "support/testutil.h"

namespace tool {

inline const std::string kBanner = "Vorhal Map 6 Converter    ";

struct Outcome {
  int exitCode;
  std::string out;  // standard output after the banner line
};

/// Runs mapup6 with `args` in `dir`; the banner line must come first and is cut off.
inline Outcome Run(const std::string& dir, const std::vector<std::string>& args,
                   testutil::RunOptions options = {}) {
  options.cwd = dir;
  if (!options.env.count("DEBUG")) options.env["DEBUG"] = std::nullopt;
  std::vector<std::string> argv = {MAPUP6_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  const testutil::RunResult r = testutil::Run(argv, options);
  EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out << r.err;
  const std::size_t eol = r.out.find('\n');
  return {r.exitCode, eol == std::string::npos ? "" : r.out.substr(eol + 1)};
}

inline void WriteMap(const std::string& path, const mapgen::Map5& map) {
  testutil::WriteBytes(path, map.Image());
}

}  // namespace tool
