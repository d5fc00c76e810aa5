// debug4g.cpp - diagnostic output to the text screen or the console, as DEBUG selects.
#include "debug4g.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ascii.h"
#include "platform.h"
#include "printable.h"

namespace mapup6 {

namespace {

enum DebugMode : slong { kOff = 0, kScreen = 1, kConsole = 2 };

constexpr WORD kAttribute = 0x0700;
constexpr WORD kBlankCell = kAttribute | ' ';
constexpr int kBufferSize = 256;
constexpr int kVideoModeColourText = 3;

WORD* vidAddr = nullptr;  // set on the first output; marks the module as initialised
slong vidx = 0;           // 0 to 80; 80 means the row is full
slong vidy = 0;           // 0 to 24
slong debugOn = kOff;

void InitOnFirstUse() {
  vidAddr = platScreen();
  const char* setting = platGetEnv("DEBUG");
  if (setting == nullptr) return;
  if (AsciiEqualIgnoringCase(setting, "CONSOLE")) {
    debugOn = kConsole;
  } else {
    debugOn = kScreen;
    dprintf_clrscr();
  }
}

void PutCell(unsigned char c) {
  if (vidx == kScreenColumns) dprintf_newline();
  if (c == '\n') {
    dprintf_newline();
  } else if (c >= ' ') {
    vidAddr[vidy * kScreenColumns + vidx] = kAttribute | c;
    ++vidx;
  }  // other control characters have no glyph and are dropped
}

// Formats into `buf`, each argument escaped as in the lines (a name may hold controls); returns
// the length, or what dprintf answers when nothing can print.
slong Format(char (&buf)[kBufferSize], const char* format, va_list args) {
  const int len = FormatPrintable(buf, sizeof buf, format, args);
  return len >= kBufferSize ? kDebugTooLong : len;
}

}  // namespace

void dprintf_do(const char* __msg) {  // NOLINT
  if (vidAddr == nullptr) InitOnFirstUse();
  if (debugOn == kConsole) {
    std::fputs(__msg, stdout);
    std::fflush(nullptr);
  } else if (debugOn == kScreen) {
    for (const char* c = __msg; *c != '\0'; ++c) PutCell(static_cast<unsigned char>(*c));
  }
}

void dprintf_newline() {
  vidx = 0;
  if (++vidy < kScreenRows) return;
  constexpr std::size_t kLastRow = kScreenCells - kScreenColumns;
  std::memmove(vidAddr, vidAddr + kScreenColumns, sizeof(WORD) * kLastRow);
  std::fill_n(vidAddr + kLastRow, kScreenColumns, kBlankCell);
  vidy = kScreenRows - 1;
}

void dprintf_clrscr() {
  std::fill_n(vidAddr, kScreenCells, kBlankCell);
  vidx = 0;
  vidy = 0;
}

slong dprintf(const char* __format, ...) {  // NOLINT
  char buf[kBufferSize];
  va_list args;
  va_start(args, __format);
  const slong len = Format(buf, __format, args);
  va_end(args);
  if (len >= 0) dprintf_do(buf);
  return len;
}

slong dprintfxy(slong x, slong y, const char* __format, ...) {  // NOLINT
  char buf[kBufferSize];
  va_list args;
  va_start(args, __format);
  const slong len = Format(buf, __format, args);
  va_end(args);
  if (len < 0) return len;
  // Positions off the screen are held at its edge, so no cell outside it is ever written.
  vidx = std::clamp<slong>(x, 0, kScreenColumns - 1);
  vidy = std::clamp<slong>(y, 0, kScreenRows - 1);
  dprintf_do(buf);
  return len;
}

void __dassert(const char* expr, const char* file, slong line) {  // NOLINT
  if (debugOn == kConsole) platSetVideoMode(kVideoModeColourText);
  dprintf("Assertion failed: %s in file %s at line %i\n", expr, file, line);
  std::exit(1);
}

}  // namespace mapup6
