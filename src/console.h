// console.h - standard output as its reader sees it: each line as it is done, none lost unsaid.
#pragma once

namespace mapup6 {

/// Sets standard output up for the run, before anything is printed: a buffer that holds a
/// whole line, so that each line leaves in one write when conFlush hands it on, and a write
/// to a pipe whose reader has gone fails instead of ending the process in the middle of a map.
void conStart();

/// Hands everything printed so far to standard output. False when some of it could not be
/// written (a full disk, a reader that has gone); standard error then says so, once a run.
bool conFlush();

/// As conFlush, and ends the program with exit code 1 when output was lost.
void conFlushOrExit();

/// Ends the program through the normal exit path with `code`, or with 1 when standard output
/// lost anything.
[[noreturn]] void conExit(int code);

/// Prints the formatted message as it is and ends the program with exit code 1.
[[noreturn]] void QuitMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace mapup6
