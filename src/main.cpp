// main.cpp - program entry: the switches, banner, usage, the command line, every queued map,
// then the summary.
#include <cstdio>

#include "cmdline.h"
#include "console.h"
#include "error.h"
#include "interrupt.h"
#include "mapup6.h"
#include "options.h"
#include "platform.h"
#include "queue.h"
#include "restorerun.h"
#include "sideruns.h"
#include "tally.h"
#include "testrun.h"

namespace {

// The queue done by the kind of run the switches ask for.
void RunQueueOfKind() {
  using namespace mapup6;
  switch (gOptions.Kind()) {
    case RunKind::kConvert:
      ProcessQueue();
      break;
    case RunKind::kCheck:
      TestQueue();
      break;
    case RunKind::kRestore:
      RestoreQueue();
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mapup6;
  platStartUp(argc, argv);
  conStart();
  gOptions.side = platTakeSideRunArguments(argc, argv);
  // Every error printed also gives its "failed" record, under the map begun last.
  errSetReportObserver([](const Error& error) {
    tallyFailedRecord(tallyBegunName(), error.line, error.description);
  });
  ReadSwitches(argc, argv);
  intCatch();  // once the switches say whether its last line is a record
  if (gOptions.side) RunAsSideRun(RunQueueOfKind);
  if (!gOptions.quiet) conSay("%s    %s\n", kTitle, kRightsNotice);
  conFlushOrExit();
  if (argc < 2) ShowUsage();
  conHoldRecords();  // the queue's count comes first
  QueueArguments();
  char queued[24];
  std::snprintf(queued, sizeof queued, "%zu", queueCount());
  conReleaseRecords({"queued", queued});
  if (!RunFoldersSideBySide()) RunQueueOfKind();
  conExit(tallyEnd());
}
