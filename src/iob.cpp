// iob.cpp - a bounded read/write cursor over a memory block owned by somebody else.
#include "iob.h"

#include <cstring>

#include "error.h"

namespace mapup6 {

namespace {

constexpr char kModuleText[] = "src\\iob";

// A negative size would move the cursor backwards out of the block: it counts as an overrun.
bool Fits(slong size, slong remain) {
  return size >= 0 && size <= remain;
}

}  // namespace

void IOBuffer::Read(void* s, slong size) {
  if (!Fits(size, remain)) {
    ThrowError(14, "Read buffer overflow", ES_ERROR);
    return;
  }
  if (size > 0) std::memcpy(s, p, static_cast<std::size_t>(size));
  remain -= size;
  p += size;
}

void IOBuffer::Write(const void* s, slong size) {
  if (!Fits(size, remain)) {
    ThrowError(26, "Write buffer overflow", ES_ERROR);
    return;
  }
  if (size > 0) std::memcpy(p, s, static_cast<std::size_t>(size));
  remain -= size;
  p += size;
}

void IOBuffer::Skip(slong size) {
  if (!Fits(size, remain)) {
    ThrowError(37, "Skip overflow", ES_ERROR);
    return;
  }
  remain -= size;
  p += size;
}

}  // namespace mapup6
