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

namespace {

enum SwitchId : slong { kHelp, kVersion };

// Long names take their argument whole, so their order does not matter.
const SWITCH switches[] = {
    {"-help", kHelp, 0},        // --help
    {"-version", kVersion, 0},  // --version
#ifdef _WIN32
    {"?", kHelp, 0},     // /?, the host's own way to ask for the usage text
    {"help", kHelp, 0},  // /help and -help, as its programs take them
#endif
    {nullptr, 0, 0},
};

#ifdef _WIN32
constexpr char kAsks[] = "--help | /? | --version";
#else
constexpr char kAsks[] = "--help | --version";
#endif

}  // namespace

void ShowUsage() {
  std::printf("Usage:\n");
  std::printf("  MAPUP6 map1 map2 (wild cards ok)\n");
  std::printf("  MAPUP6 -- -map1 -map2 (after --, names may begin with -)\n");
  std::printf("  MAPUP6 %s\n", kAsks);
  // A window of its own: started by a double click, it shows how maps reach it there.
  if (conWaitsAtEnd())
    std::printf("Drop maps, or a folder of maps, onto mapup6.exe to convert them.\n");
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
        ProcessArgument(OptArgument);
        conFlushOrExit();              // its lines now, not when the run ends
        if (intRequested()) intEnd();  // nothing is converted yet
        break;
      case kHelp:
        ShowUsage();
      case kVersion:
        ShowVersion();
      case GO_INVALID:
        QuitMessage("Invalid argument: %s\n", OptArgument);
      default:
        break;
    }
  }
}

}  // namespace mapup6
