// main.cpp - program entry: banner, usage, the command line, then every queued map.
#include <cstdio>

#include "cmdline.h"
#include "console.h"
#include "getopt.h"
#include "interrupt.h"
#include "mapup6.h"
#include "platform.h"
#include "testrun.h"

int main(int argc, char** argv) {
  using namespace mapup6;
  platStartUp(argc, argv);
  conStart();
  intCatch();
  std::printf("%s    %s\n", kTitle, kRightsNotice);
  conFlushOrExit();
  if (argc < 2) ShowUsage();
  SetOptionArguments(argc, argv);
  ParseOptions();
  if (gTestMaps) conExit(TestQueue());
  ProcessQueue();
  conExit(0);
}
