// reentry.h - a check that a routine whose buffers are static is not entered again while it
// runs, through a callback it calls.
#pragma once

#include "debug4g.h"
#include "types.h"

namespace mapup6 {

/// Held for the length of a routine that keeps its buffers in statics (on some hosts a path
/// buffer is too large for the stack). Entering the routine again before it returns would
/// overwrite a buffer still in use: a programming fault, reported as a failed assertion.
class NotReentered {
 public:
  NotReentered(bool& busy, const char* file, slong line) : busy_(busy) {
    if (busy_) __dassert("not re-entered", file, line);
    busy_ = true;
  }
  ~NotReentered() { busy_ = false; }
  NotReentered(const NotReentered&) = delete;
  NotReentered& operator=(const NotReentered&) = delete;

 private:
  bool& busy_;
};

}  // namespace mapup6

/// Marks the enclosing routine as one that must not be re-entered (see NotReentered).
#define MAPUP6_NOT_REENTERED()     \
  static bool reentryBusy = false; \
  const ::mapup6::NotReentered reentryGuard(reentryBusy, __FILE__, __LINE__)
