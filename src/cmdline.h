// cmdline.h - the command line: its switches, the usage text, the version, and the arguments
// read into the file queue.
#pragma once

namespace mapup6 {

inline constexpr char kTitle[] = "Vorhal Map 6 Converter";
inline constexpr char kRightsNotice[] = "(C) 2026 the mapup6 developers, all rights reserved";

/// Set by -t, --test: the queued files are checked, not converted.
extern bool gTestMaps;

/// Prints the usage text and ends the program with exit code 0.
[[noreturn]] void ShowUsage();
/// Prints the title and the version and ends the program with exit code 0.
[[noreturn]] void ShowVersion();
/// Reads every argument and queues the files that each one names.
void ParseOptions();

}  // namespace mapup6
