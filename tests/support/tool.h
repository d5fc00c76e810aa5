// tool.h - runs the built mapup6 in a folder and reads back what it did.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "mapgen.h"
#include "support/testutil.h"

namespace tool {

inline const std::string kBanner = "Vorhal Map 6 Converter    ";

/// A switch as the host spells it: "/k" on Windows, "-k" elsewhere.
inline std::string Switch(const std::string& letters) {
#ifdef _WIN32
  return "/" + letters;
#else
  return "-" + letters;
#endif
}

/// The usage text, which names the switches in the host's spelling.
inline const std::string kUsage =
    "Usage:\n"
    "  MAPUP6 map1 map2 (wild cards ok)\n"
    "  MAPUP6 -- -map1 -map2 (after --, names may begin with -)\n"
#ifdef _WIN32
    "  MAPUP6 --help | /h | /? | --version\n"
#else
    "  MAPUP6 --help | -h | --version\n"
#endif
    "Switches, anywhere before -- (combined as " +
    Switch("kq") +
    "):\n"
    "  " +
    Switch("k") +
    ", --keep-going   go on past a map's error; end with a summary\n"
    "  " +
    Switch("n") +
    ", --dry-run      convert in memory only; say what would be done\n"
    "  " +
    Switch("t") +
    ", --test         check converted maps; change nothing\n"
    "  " +
    Switch("u") +
    ", --restore      put back the originals of converted maps (undo)\n"
    "  " +
    Switch("r") +
    ", --recursive    search every subfolder too\n"
    "  " +
    Switch("q") +
    ", --quiet        no banner and no OK. lines\n"
    "      --porcelain    a record per event for front ends, fields between tabs\n"
    "  " +
    Switch("z") +
    "                 with --porcelain: records end in NUL, unescaped\n"
    "  " +
    Switch("j") + ", --jobs N       do up to N folders at once (default: the cores, up to 8)\n";

/// The last line of a run that a map's own error ended before the maps after it (no -k).
inline const std::string kStopped =
    "stopped at this error: the maps after it were left as they were (-k goes on past such a "
    "map)";

struct Outcome {
  int exitCode;
  std::string out;  // standard output after the banner line
};

/// `options` for a run of mapup6 in `dir`, with no debug output.
inline testutil::RunOptions In(const std::string& dir, testutil::RunOptions options = {}) {
  options.cwd = dir;
  if (!options.env.count("DEBUG")) options.env["DEBUG"] = std::nullopt;
  return options;
}

/// The outcome of a run of mapup6; its banner line must come first and is cut off.
inline Outcome WithoutBanner(const testutil::RunResult& r) {
  EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out << r.err;
  const std::size_t eol = r.out.find('\n');
  return {r.exitCode, eol == std::string::npos ? "" : r.out.substr(eol + 1)};
}

/// Runs mapup6 with `args` in `dir`; the banner line is cut off.
inline Outcome Run(const std::string& dir, const std::vector<std::string>& args,
                   const testutil::RunOptions& options = {}) {
  std::vector<std::string> argv = {MAPUP6_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return WithoutBanner(testutil::Run(argv, In(dir, options)));
}

/// Runs `argv` as testutil::Run does and calls `meanwhile` once its output holds `text` (or
/// `alsoWhen`, looked at every millisecond where given, is true; else once it has ended), while
/// it goes on; then its result.
template <class Meanwhile>
testutil::RunResult RunUntil(const std::vector<std::string>& argv, testutil::RunOptions options,
                             const std::string& text, Meanwhile meanwhile,
                             const std::function<bool()>& alsoWhen = {}) {
  std::promise<void> saidSo;
  std::atomic<bool> told = false;
  const auto tell = [&] {
    if (!told.exchange(true)) saidSo.set_value();
  };
  options.onOutput = [&](const std::string& out) {
    if (out.find(text) != std::string::npos) tell();
  };
  testutil::RunResult r;
  std::thread run([&] {
    r = testutil::Run(argv, options);
    tell();
  });
  const std::future<void> said = saidSo.get_future();
  const auto looked = [&] {  // only looks: what it sees decides, not how long it took
    return said.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready || alsoWhen();
  };
  if (alsoWhen) {
    while (!looked()) {
    }
  } else {
    said.wait();
  }
  meanwhile();
  run.join();
  return r;
}

/// RunUntil of mapup6 with `args` in `dir`; the banner line is cut off.
template <class Meanwhile>
Outcome RunUntilItSays(const std::string& dir, const std::vector<std::string>& args,
                       const std::string& text, Meanwhile meanwhile) {
  std::vector<std::string> argv = {MAPUP6_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return WithoutBanner(RunUntil(argv, In(dir), text, meanwhile));
}

inline void WriteMap(const std::string& path, const mapgen::Map5& map) {
  testutil::WriteBytes(path, map.Image());
}

}  // namespace tool
