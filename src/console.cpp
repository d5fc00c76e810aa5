// console.cpp - standard output as its reader sees it: each line as it is done, none lost unsaid.
#include "console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace mapup6 {

namespace {

// Far more than a line with two full-length paths in it: each line leaves in one write.
char lineBuffer[1 << 16];
bool lossReported = false;
bool waitAtEnd = false;

// `error` is the errno of the failed write, or 0 when it is no longer known.
void ReportLoss(int error) {
  if (lossReported) return;
  lossReported = true;
  if (error != 0)
    std::fprintf(stderr, "mapup6: error writing standard output: %s\n", std::strerror(error));
  else
    std::fprintf(stderr, "mapup6: error writing standard output\n");
}

// The window stays until the user has read its last lines.
int Ended(int code) {
  const bool flushed = conFlush();
  if (waitAtEnd) {
    std::fputs("Press Enter to close this window.", stdout);
    conFlush();
    platWaitForEnter();
  }
  return flushed ? code : 1;
}

}  // namespace

void conStart() {
  std::setvbuf(stdout, lineBuffer, _IOFBF, sizeof lineBuffer);
  platNoSignalOnClosedPipe();
  waitAtEnd = platOwnConsoleWindow();
}

bool conWaitsAtEnd() {
  return waitAtEnd;
}

void conNeverWait() {
  waitAtEnd = false;
}

bool conFlush() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::ferror(stdout) == 0) return true;
  ReportLoss(flushed ? 0 : errno);
  return false;
}

void conFlushOrExit() {
  if (!conFlush()) conExit(1);
}

void conExit(int code) {
  std::exit(Ended(code));
}

void conExitNow(int code) {
  platExitNow(Ended(code));
}

void QuitMessage(const char* format, ...) {
  // Formatted once, straight to the console: no buffer, so an argument of any length shows
  // whole and nothing needs memory that may not be there.
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);  // NOLINT(clang-analyzer-valist.Uninitialized): started above
  va_end(args);
  conExit(1);
}

}  // namespace mapup6
