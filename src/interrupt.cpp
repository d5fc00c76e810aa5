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

// The line for people, or the record.
std::string_view EndLine() {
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
  const std::string_view line = EndLine();
  std::fwrite(line.data(), 1, line.size(), stdout);
  if (!conFlush()) tallyWarnUnwritten();  // standard error names what no line told
  platEndInterrupted(platInterrupted());
}

}  // namespace mapup6
