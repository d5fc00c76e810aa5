// main.cpp - program entry: banner, usage, the command line, then every queued map.
#include <cstdio>

#include "console.h"
#include "getopt.h"
#include "mapup6.h"
#include "platform.h"

int main(int argc, char** argv) {
  using namespace mapup6;
  platStartUp(argc, argv);
  conStart();
  std::printf("%s    %s\n", kTitle, kRightsNotice);
  conFlushOrExit();
  if (argc < 2) ShowUsage();
  SetOptionArguments(argc, argv);
  ParseOptions();
  for (const FNODE* node = head.next; node != &head; node = node->next) {
    ProcessFile(node->name, node->nameAt);
    conFlushOrExit();  // each map's line as the map is done; between maps, the run may end
  }
  conExit(0);
}
