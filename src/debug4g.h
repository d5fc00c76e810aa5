// debug4g.h - diagnostic output to the text screen or the console, as DEBUG selects.
#pragma once

#include "types.h"

namespace mapup6 {

/// The result of dprintf for a text that does not fit its 256-character buffer.
inline constexpr slong kDebugTooLong = static_cast<slong>(0x80000000u);

/// Formats and prints to the debug output. Returns the text's length, kDebugTooLong when it
/// has 256 characters or more (nothing is printed), or a negative formatting result.
slong dprintf(const char* __format, ...)  // NOLINT(bugprone-reserved-identifier)
    __attribute__((format(printf, 1, 2)));

/// As dprintf, with the screen cursor placed at column `x`, row `y` first. Not called by the
/// tool: kept as the debug output's print at a place on the screen.
slong dprintfxy(slong x, slong y, const char* __format, ...)  // NOLINT
    __attribute__((format(printf, 3, 4)));

/// Prints a finished text unchanged. The first call of the run reads DEBUG and fixes the
/// mode: unset, off; "CONSOLE" in any case, standard output; anything else, the screen.
void dprintf_do(const char* __msg);  // NOLINT

/// Moves the screen cursor to the start of the next row, scrolling at the bottom.
void dprintf_newline();

/// Blanks the screen and puts the cursor at the top left.
void dprintf_clrscr();

/// Reports a failed assertion through the debug output and ends the program with code 1.
/// Not called by the tool: kept for FileLoad and FileSave, which check their buffer with it.
[[noreturn]] void __dassert(const char* expr, const char* file, slong line);  // NOLINT

}  // namespace mapup6
