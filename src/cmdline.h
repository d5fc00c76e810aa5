// cmdline.h - the command line: its switches, the usage text, the version, and the arguments
// read into the file queue.
#pragma once

namespace mapup6 {

inline constexpr char kTitle[] = "Vorhal Map 6 Converter";
inline constexpr char kRightsNotice[] = "(C) 2026 the mapup6 developers, all rights reserved";

/// Prints the usage text and ends the program with exit code 0.
[[noreturn]] void ShowUsage();
/// Prints the title and the version and ends the program with exit code 0.
[[noreturn]] void ShowVersion();
/// Sets the options (options.h) of every switch among the arguments, wherever it stands, before
/// anything is printed; the arguments are then read again from the first.
void ReadSwitches(int argc, char** argv);
/// Reads every argument and queues the files that each one names; the switches that ReadSwitches
/// set are passed over.
void QueueArguments();

}  // namespace mapup6
