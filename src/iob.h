// iob.h - a bounded read/write cursor over a memory block owned by somebody else.
#pragma once

#include <cstring>

#include "error.h"
#include "types.h"

namespace mapup6 {

/// Every operation first tests its size against the bytes left; an overrun raises an error
/// and changes nothing: no byte is copied and the cursor stays where it was. The copies are
/// inline, so that a record of constant size is copied without a call.
class IOBuffer {
 public:
  IOBuffer(BYTE* buffer, slong l) : remain(l), p(buffer) {}

  /// Copies the next `size` bytes to `s` and moves past them.
  void Read(void* s, slong size) {
    if (!Fits(size)) return ReadOverflow();
    if (size > 0) std::memcpy(s, p, static_cast<std::size_t>(size));
    Advance(size);
  }
  /// Copies `size` bytes from `s` to the current position and moves past them.
  void Write(const void* s, slong size) {
    if (!Fits(size)) return WriteOverflow();
    if (size > 0) std::memcpy(p, s, static_cast<std::size_t>(size));
    Advance(size);
  }
  /// Moves past `size` bytes. Not called by the tool, which reads every byte it passes: kept
  /// as the cursor's move over bytes that a reader has no use for.
  void Skip(slong size) {
    if (!Fits(size)) return SkipOverflow();
    Advance(size);
  }

  slong remain;  // bytes between the position and the end of the block
  BYTE* p;       // the position

 private:
  // A negative size would move the cursor backwards out of the block: it is an overrun.
  bool Fits(slong size) const { return size >= 0 && size <= remain; }
  void Advance(slong size) {
    remain -= size;
    p += size;
  }
  // Raise the overrun errors; out of line, as they are rare.
  static void ReadOverflow();
  static void WriteOverflow();
  static void SkipOverflow();
};

/// True when `held` is the read overrun of a cursor: the bytes ran out before the records did.
bool IsReadOverflow(const HeldError& held);

}  // namespace mapup6
