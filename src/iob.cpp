// iob.cpp - the errors of the bounded read/write cursor.
#include "iob.h"

#include "error.h"

namespace mapup6 {

namespace {

constexpr char kModuleText[] = "src\\iob";

}  // namespace

void IOBuffer::ReadOverflow() {
  ThrowError(14, "Read buffer overflow", ES_ERROR);
}

void IOBuffer::WriteOverflow() {
  ThrowError(26, "Write buffer overflow", ES_ERROR);
}

void IOBuffer::SkipOverflow() {
  ThrowError(37, "Skip overflow", ES_ERROR);
}

}  // namespace mapup6
