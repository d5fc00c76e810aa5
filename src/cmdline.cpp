// cmdline.cpp - the command line: its switches, the usage text, the version, and the arguments
// read into the file queue.
#include "cmdline.h"

#include <cstdio>

#include "console.h"
#include "getopt.h"
#include "interrupt.h"
#include "options.h"
#include "queue.h"
#include "version.h"

namespace mapup6 {

namespace {

enum SwitchId : slong {
  kHelp,
  kVersion,
  kKeepGoing,
  kDryRun,
  kTest,
  kRecursive,
  kQuiet,
  kPorcelain,
  kNulEnded
};

// Long names take their argument whole, and no short name is a switch character, so their
// order does not matter. Short names combine in one argument (-kq).
const SWITCH switches[] = {
    {"-help", kHelp, 0},        // --help
    {"-version", kVersion, 0},  // --version
    {"-keep-going", kKeepGoing, 0},
    {"-dry-run", kDryRun, 0},
    {"-test", kTest, 0},
    {"-recursive", kRecursive, 0},
    {"-quiet", kQuiet, 0},
    {"-porcelain", kPorcelain, 0},
    {"k", kKeepGoing, 0},
    {"n", kDryRun, 0},
    {"t", kTest, 0},
    {"r", kRecursive, 0},
    {"q", kQuiet, 0},
    {"z", kNulEnded, 0},
#ifdef _WIN32
    {"?", kHelp, 0},     // /?, the host's own way to ask for the usage text
    {"help", kHelp, 0},  // /help and -help, as its programs take them
#endif
    {nullptr, 0, 0},
};

// The switches in the host's spelling: "/k" on Windows, "-k" elsewhere.
#ifdef _WIN32
constexpr char kSwitch = '/';
#else
constexpr char kSwitch = '-';
#endif

struct SwitchHelp {
  char letter;
  const char* name;
  const char* help;
};

constexpr SwitchHelp kSwitchHelp[] = {
    {'k', "keep-going", "go on past a map's error; end with a summary"},
    {'n', "dry-run", "convert in memory only; say what would be done"},
    {'t', "test", "check converted maps; change nothing"},
    {'r', "recursive", "search every subfolder too"},
    {'q', "quiet", "no banner and no OK. lines"},
};

// Sets the option of a switch that shapes the whole run; any other result is left alone.
void SetOption(slong id) {
  switch (id) {
    case kKeepGoing:
      gOptions.keepGoing = true;
      break;
    case kDryRun:
      gOptions.dryRun = true;
      break;
    case kTest:
      gOptions.test = true;
      break;
    case kRecursive:
      gOptions.recursive = true;
      break;
    case kQuiet:
      gOptions.quiet = true;
      break;
    case kPorcelain:
      gOptions.porcelain = true;
      break;
    case kNulEnded:
      gOptions.porcelain = gOptions.nulEnded = true;
      break;
    default:
      break;
  }
}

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
  std::printf("Switches, anywhere before -- (combined as %ckq):\n", kSwitch);
  for (const SwitchHelp& entry : kSwitchHelp)
    std::printf("  %c%c, --%-12s %s\n", kSwitch, entry.letter, entry.name, entry.help);
  std::printf("      --porcelain    a record per event for front ends, fields between tabs\n");
  std::printf("  %cz                 with --porcelain: records end in NUL, unescaped\n", kSwitch);
  // A window of its own: started by a double click, it shows how maps reach it there.
  if (conWaitsAtEnd())
    std::printf("Drop maps, or a folder of maps, onto mapup6.exe to convert them.\n");
  conExit(0);
}

void ShowVersion() {
  std::printf("%s %s\n", kTitle, kProjectVersion);
  conExit(0);
}

void ReadSwitches(int argc, char** argv) {
  SetOptionArguments(argc, argv);
  for (slong id = GetOptions(switches); id != GO_EOF; id = GetOptions(switches)) SetOption(id);
  SetOptionArguments(argc, argv);
  if (gOptions.quiet) conNeverWait();  // a quiet run is a script's: nobody reads its window
  if (gOptions.porcelain) conUseRecords(gOptions.nulEnded);
}

void ParseOptions() {
  for (;;) {
    switch (GetOptions(switches)) {
      case GO_EOF:
        return;
      case GO_FULL:
        ProcessArgument(OptArgument, gOptions.recursive);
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
