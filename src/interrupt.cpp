// interrupt.cpp - the user's request to stop the run (Ctrl-C, a closed terminal, a shutdown),
// taken at a safe point: the maps before it converted, the rest as they were.
#include "interrupt.h"

#include <cstdio>

#include "console.h"
#include "platform.h"

namespace mapup6 {

void intCatch() {
  platCatchInterrupts(kInterruptedLine);
}

bool intRequested() {
  return platInterrupted() != 0;
}

void intEnd() {
  std::fputs(kInterruptedLine, stdout);
  conFlush();
  platEndInterrupted(platInterrupted());
}

}  // namespace mapup6
