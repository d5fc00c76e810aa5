// main.cpp - program entry: the switches, banner, usage, the command line, every queued map,
// then the summary.
#include <cstdio>

#include "cmdline.h"
#include "console.h"
#include "interrupt.h"
#include "mapup6.h"
#include "options.h"
#include "platform.h"
#include "tally.h"
#include "testrun.h"

int main(int argc, char** argv) {
  using namespace mapup6;
  platStartUp(argc, argv);
  conStart();
  intCatch();
  ReadSwitches(argc, argv);
  if (!gOptions.quiet) std::printf("%s    %s\n", kTitle, kRightsNotice);
  conFlushOrExit();
  if (argc < 2) ShowUsage();
  ParseOptions();
  if (gOptions.test) conExit(TestQueue());
  ProcessQueue();
  conExit(tallyEnd());
}
