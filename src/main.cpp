// main.cpp - program entry: banner, usage, the command line, then every queued map.
#include <cstdio>

#include "getopt.h"
#include "mapup6.h"

int main(int argc, char** argv) {
  using namespace mapup6;
  std::printf("%s    %s\n", kTitle, kRightsNotice);
  if (argc < 2) ShowUsage();
  SetOptionArguments(argc, argv);
  ParseOptions();
  for (const FNODE* node = head.next; node != &head; node = node->next) ProcessFile(node->name);
  return 0;
}
