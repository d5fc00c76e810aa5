// run.cpp - the loop every kind of run goes through: each queued map in turn, its line, a map's
// own error under -k, the requests to stop, and what is in hand at the end.
#include "run.h"

#include <cstdio>
#include <utility>

#include "console.h"
#include "error.h"
#include "folderlock.h"
#include "interrupt.h"
#include "options.h"
#include "tally.h"

namespace mapup6 {

namespace {

// What the error handlers of the run being looped over need of it: they are plain functions.
struct Loop {
  EHF replaced = nullptr;  // the handler ReportAndGoOn replaced, for the errors of the run
  bool mapFailed = false;  // the error raised was its map's own: the run goes on
  bool lastInHand = false;
  char lastQueued[kPathSize];  // the last map of the queue, once it is in hand
};
Loop gRunning;          // static: a path buffer may be too large for the stack
Loop* gLoop = nullptr;  // the loop of the run going on, if any

// The handler of a run that goes on past a map's own error (-k, -n): the error ends its map's
// line, as it would end the run's, and is kept for the summary. Any other error is the handler
// it replaced's, which ends the run.
ErrorResult ReportAndGoOn(const Error& error) {
  if ((error.flags & EF_CANIGNORE) == 0)
    return gLoop->replaced ? gLoop->replaced(error) : ER_IGNORE;
  gLoop->mapFailed = true;
  errPrint(error);
  tallyFailedError(error.module, static_cast<int>(error.line), error.description);
  return ER_IGNORE;
}

// The last line of a run that a map's own error ends, where maps after it were left as they
// were: without -k that error ends the run, and -k would have gone on. Not for an error that
// ends the run whatever -k says.
void SayStopped(const Error& error) {
  if (!MapsLeftAfter(error)) return;
  conSay("%s\n", kStoppedLine);
}

}  // namespace

bool MapsLeftAfter(const Error& error) {
  if (gLoop == nullptr || (error.flags & EF_CANIGNORE) == 0) return false;
  return !gLoop->lastInHand || tallyBegunName() != gLoop->lastQueued;  // else nothing came after it
}

bool GoOnPastMapError() {
  if (gLoop == nullptr || !std::exchange(gLoop->mapFailed, false)) return false;
  errRearm();
  return true;
}

void RunQueue(MapRun& run, QueuePlace after) {
  Loop& loop = gRunning;
  loop = {};
  gLoop = &loop;
  const bool goesOn = gOptions.GoesOn();
  if (goesOn) loop.replaced = errSetHandler(ReportAndGoOn);
  errSetAfterword(SayStopped);
  QueuedPathRoom map;
  while (!errWasRaised() && queueNext(after, map)) {
    // A map's error that ends the run left maps after it unless it is the last map's.
    if (after.at >= queueEnd().at && !loop.lastInHand) {
      std::snprintf(loop.lastQueued, sizeof loop.lastQueued, "%s",
                    map.name);  // it fitted the queue
      loop.lastInHand = true;
    }
    if (intRequested()) {
      run.Drop();  // their renames have not begun: the maps stay as they were
      intEnd();
    }
    run.Do(map);
    // Between maps the run may end: a lost line leaves every map after it as it was.
    if (!conFlush()) {
      run.Drop();
      conExit(1);
    }
    GoOnPastMapError();  // a map's own error under -k or -n ended only that map
  }
  if (!errWasRaised()) run.Settle();
  run.Stop();
  leaveFolder();
  if (intRequested()) intEnd();  // after the group's lines, or once it was dropped
  errSetAfterword(nullptr);
  if (goesOn) errSetHandler(loop.replaced);
  gLoop = nullptr;
}

}  // namespace mapup6
