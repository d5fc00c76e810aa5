// cmdline.cpp - the command line: its switches, the usage text, the version, and the arguments
// read into the file queue.
#include "cmdline.h"

#include <cstdio>

#include "console.h"
#include "getopt.h"
#include "interrupt.h"
#include "queue.h"
#include "version.h"

namespace mapup6 {

bool gTestMaps = false;

namespace {

enum SwitchId : slong { kHelp, kVersion, kRecursive, kTest };

// Long names take their argument whole, so their order does not matter.
const SWITCH switches[] = {
    {"-help", kHelp, 0},            // --help
    {"-version", kVersion, 0},      // --version
    {"-recursive", kRecursive, 0},  // --recursive
    {"r", kRecursive, 0},           // -r
    {"-test", kTest, 0},            // --test
    {"t", kTest, 0},                // -t
#ifdef _WIN32
    {"?", kHelp, 0},  // /?, the host's own way to ask for the usage text
#endif
    {nullptr, 0, 0},
};

// -r: the arguments after it are searched in their subfolders too.
bool recursive = false;

}  // namespace

void ShowUsage() {
  std::printf("Usage:\n");
  std::printf("  MAPUP6 map1 map2 (wild cards ok)\n");
  std::printf("  MAPUP6 -- -map1 -map2 (after --, names may begin with -)\n");
  std::printf("  MAPUP6 --help | --version\n");
  conExit(0);
}

void ShowVersion() {
  std::printf("%s %s\n", kTitle, kProjectVersion);
  conExit(0);
}

void ParseOptions() {
  for (;;) {
    switch (GetOptions(switches)) {
      case GO_EOF:
        return;
      case GO_FULL:
        ProcessArgument(OptArgument, recursive);
        conFlushOrExit();              // its lines now, not when the run ends
        if (intRequested()) intEnd();  // nothing is converted yet
        break;
      case kHelp:
        ShowUsage();
      case kVersion:
        ShowVersion();
      case kRecursive:
        recursive = true;
        break;
      case kTest:
        gTestMaps = true;
        break;
      case GO_INVALID:
        QuitMessage("Invalid argument: %s\n", OptArgument);
      default:
        break;
    }
  }
}

}  // namespace mapup6
