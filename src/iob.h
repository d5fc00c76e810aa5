// iob.h - a bounded read/write cursor over a memory block owned by somebody else.
#pragma once

#include "types.h"

namespace mapup6 {

/// Every operation first tests its size against the bytes left; an overrun raises an error
/// and changes nothing: no byte is copied and the cursor stays where it was.
class IOBuffer {
 public:
  IOBuffer(BYTE* buffer, slong l) : remain(l), p(buffer) {}

  /// Copies the next `size` bytes to `s` and moves past them.
  void Read(void* s, slong size);
  /// Copies `size` bytes from `s` to the current position and moves past them.
  void Write(const void* s, slong size);
  /// Moves past `size` bytes.
  void Skip(slong size);

  slong remain;  // bytes between the position and the end of the block
  BYTE* p;       // the position
};

}  // namespace mapup6
