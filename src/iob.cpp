// iob.cpp - the errors of the bounded read/write cursor.
#include "iob.h"

#include <cstring>

namespace mapup6 {

namespace {

constexpr char kModuleText[] = "src\\iob";

// A map cut short, or one whose tables promise more than it holds: an error of that map alone.
// Its text says so after the words users know it by.
constexpr RaiseSite kReadOverflow = {14,
                                     "Read buffer overflow (the map ends before its records do)"};
constexpr RaiseSite kWriteOverflow = {26, "Write buffer overflow"};
constexpr RaiseSite kSkipOverflow = {37, "Skip overflow"};

}  // namespace

void IOBuffer::ReadOverflow() {
  RaiseSiteError(kReadOverflow);
}

void IOBuffer::WriteOverflow() {
  RaiseSiteError(kWriteOverflow);
}

void IOBuffer::SkipOverflow() {
  RaiseSiteError(kSkipOverflow);
}

bool IsReadOverflow(const HeldError& held) {
  return held.module != nullptr && std::strcmp(held.module, kModuleText) == 0 &&
         held.site.line == kReadOverflow.line;
}

}  // namespace mapup6
