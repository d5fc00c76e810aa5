// interrupt.cpp - the user's request to stop the run (Ctrl-C, a closed terminal, a shutdown),
// taken at a safe point: the maps before it converted, the rest as they were.
#include "interrupt.h"

#include <cstdio>
#include <string_view>

#include "console.h"
#include "options.h"
#include "platform.h"
#include "tally.h"

namespace mapup6 {

namespace {

void (*gEnd)() = nullptr;  // a side run's end in place of the last line

// The line for people, or the record; none in a side run, whose starter says it.
std::string_view EndLine() {
  if (gOptions.side) return {};
  if (conRecords()) return conInterruptedRecord();
  switch (gOptions.Kind()) {
    case RunKind::kConvert:
      break;
    case RunKind::kCheck:
      return kInterruptedCheckLine;
    case RunKind::kRestore:
      return kInterruptedRestoreLine;
  }
  return kInterruptedLine;
}

}  // namespace

void intCatch() {
  platCatchInterrupts(EndLine());
  conOnStopWithOutputLost(intEnd);  // a reader gone with the same Ctrl-C (`| tee log`)
}

bool intRequested() {
  return platInterrupted() != 0;
}

void intEnd() {
  if (gEnd != nullptr) gEnd();
  intEndAs(platInterrupted());
}

void intSetEnd(void (*end)()) {
  gEnd = end;
}

void intEndAs(int request) {
  const std::string_view line = EndLine();
  std::fwrite(line.data(), 1, line.size(), stdout);
  if (!conFlush()) tallyWarnUnwritten();  // standard error names what no line told
  platEndInterrupted(request);
}

}  // namespace mapup6
