// tally.cpp - what the run did with the maps it was given, and the summary a run that goes on
// past errors ends with.
#include "tally.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "growth.h"
#include "options.h"

namespace mapup6 {

namespace {

struct Counts {
  long converted = 0;
  long skipped = 0;
  long failed = 0;
  long notFound = 0;
};
Counts gCounts;

// The failed maps' lines one after the other, each with its newline. A line that finds no
// memory is counted all the same, only not repeated.
char* gFailedLines = nullptr;
std::size_t gRoom = 0;
std::size_t gUsed = 0;

void Keep(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  // Room for the line, its newline and the terminator vsnprintf writes.
  if (length >= 0 && Grow(gFailedLines, gRoom, gUsed + static_cast<std::size_t>(length) + 2)) {
    std::vsnprintf(gFailedLines + gUsed, gRoom - gUsed, format, again);
    gUsed += static_cast<std::size_t>(length);
    gFailedLines[gUsed++] = '\n';
  }
  va_end(again);
}

}  // namespace

void tallyConverted() {
  ++gCounts.converted;
}

void tallySkipped() {
  ++gCounts.skipped;
}

void tallyNotFound() {
  ++gCounts.notFound;
}

void tallyFailed(const char* format, ...) {
  ++gCounts.failed;
  va_list args;
  va_start(args, format);
  Keep(format, args);  // NOLINT(clang-analyzer-valist.Uninitialized): started above
  va_end(args);
}

int tallyEnd() {
  if (!gOptions.GoesOn()) return 0;
  if (gUsed != 0) std::fwrite(gFailedLines, 1, gUsed, stdout);
  const bool dry = gOptions.dryRun;
  std::printf("%ld %s, %ld skipped, %ld %s", gCounts.converted, dry ? "would convert" : "converted",
              gCounts.skipped, gCounts.failed, dry ? "would fail" : "failed");
  if (gCounts.notFound != 0) std::printf(", %ld not found", gCounts.notFound);
  std::printf("\n");
  return gCounts.failed != 0 ? 1 : 0;
}

}  // namespace mapup6
