// cmdline.cpp - the command line: its switches, the usage text, the version, and the arguments
// read into the file queue.
#include "cmdline.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "console.h"
#include "getopt.h"
#include "interrupt.h"
#include "maprules.h"
#include "options.h"
#include "queue.h"
#include "version.h"

namespace mapup6 {

namespace {

// The switches that shape the run, each once: its letter, its long name, the option it sets
// and its line in the usage. The table that the command line is read with is made from it.
struct RunSwitch {
  const char* letter;  // "" when it has none
  const char* name;    // after the switch character, "-keep-going" for --keep-going; or ""
  bool Options::*option;
  const char* help;
};

constexpr RunSwitch kRunSwitches[] = {
    {"k", "-keep-going", &Options::keepGoing, "go on past a map's error; end with a summary"},
    {"n", "-dry-run", &Options::dryRun, "convert in memory only; say what would be done"},
    {"t", "-test", &Options::test, "check converted maps; change nothing"},
    {"u", "-restore", &Options::restore, "put back the originals of converted maps (undo)"},
    {"r", "-recursive", &Options::recursive, "search every subfolder too"},
    {"q", "-quiet", &Options::quiet, "no banner and no OK. lines"},
    {"", "-porcelain", &Options::porcelain,
     "a record per event for front ends, fields between tabs"},
    {"z", "", &Options::nulEnded, "with --porcelain: records end in NUL, unescaped"},
};

// What GetOptions returns: the switches that end the run at once, then each run switch by its
// place in kRunSwitches.
enum SwitchId : slong { kHelp, kVersion, kJobs, kFirstRunSwitch };

// Long names take their argument whole, and no short name is a switch character, so their
// order does not matter. Short names combine in one argument (-kq).
constexpr auto MakeSwitches() {
  std::array<SWITCH, 2 * std::size(kRunSwitches) + 8> table{};  // the rest ends it
  std::size_t at = 0;
  table[at++] = {"-help", kHelp, 0};        // --help
  table[at++] = {"-version", kVersion, 0};  // --version
#ifdef _WIN32
  table[at++] = {"?", kHelp, 0};     // /?, the host's own way to ask for the usage text
  table[at++] = {"help", kHelp, 0};  // /help and -help, as its programs take them
#endif
  table[at++] = {"h", kHelp, 0};      // -h, as almost every tool takes it; after "help", its prefix
  table[at++] = {"-jobs", kJobs, 1};  // --jobs N
  table[at++] = {"j", kJobs, 1};      // -j N, -jN
  for (slong i = 0; i < static_cast<slong>(std::size(kRunSwitches)); ++i) {
    const RunSwitch& s = kRunSwitches[i];
    if (*s.name != '\0') table[at++] = {s.name, kFirstRunSwitch + i, 0};
    if (*s.letter != '\0') table[at++] = {s.letter, kFirstRunSwitch + i, 0};
  }
  return table;
}

constexpr auto kSwitches = MakeSwitches();

// The switches in the host's spelling: "/k" on Windows, "-k" elsewhere.
#ifdef _WIN32
constexpr char kSwitch = '/';
#else
constexpr char kSwitch = '-';
#endif

// -j's number: how many folders at once, from 1 to kMostJobs.
void SetJobs(const char* number) {
  char* end = nullptr;
  const long jobs = std::strtol(number, &end, 10);
  if (end == number || *end != '\0' || jobs < 1 || jobs > static_cast<long>(kMostJobs))
    QuitMessage("%cj takes how many folders to do at once, from 1 to %u: %s\n", kSwitch, kMostJobs,
                number);
  gOptions.jobs = static_cast<unsigned>(jobs);
}

// Sets the option of a run switch, or -j's number; the others are no option.
void SetOption(slong id) {
  if (id == kJobs) SetJobs(OptArgument);
  if (id >= kFirstRunSwitch) gOptions.*kRunSwitches[id - kFirstRunSwitch].option = true;
}

// A run switch's line in the usage: its letter and its long name, or blanks where it has none.
void ShowSwitch(const RunSwitch& s) {
  const bool letter = *s.letter != '\0', name = *s.name != '\0';
  std::printf("  %c%-1s%s%c%-13s %s\n", letter ? kSwitch : ' ', s.letter,
              letter && name ? ", " : "  ", name ? '-' : ' ', s.name, s.help);
}

#ifdef _WIN32
constexpr char kAsks[] = "--help | /h | /? | --version";
#else
constexpr char kAsks[] = "--help | -h | --version";
#endif

// Ends the run before anything is done when two switches ask for what cannot be done at once.
void RefuseConflicts() {
  if (gOptions.test && gOptions.restore)
    QuitMessage(
        "%ct cannot go with --restore: a check changes nothing; check and restore in two "
        "runs\n",
        kSwitch);
  if (gOptions.test && gOptions.dryRun)
    QuitMessage("%ct cannot go with %cn: a check changes nothing already; leave out %cn\n", kSwitch,
                kSwitch, kSwitch);
}

}  // namespace

void ShowUsage() {
  std::printf("Usage:\n");
  std::printf("  MAPUP6 map1 map2 (wild cards ok)\n");
  std::printf("  MAPUP6 -- -map1 -map2 (after --, names may begin with -)\n");
  std::printf("  MAPUP6 %s\n", kAsks);
  std::printf("Switches, anywhere before -- (combined as %ckq):\n", kSwitch);
  for (const RunSwitch& s : kRunSwitches) ShowSwitch(s);
  std::printf("  %cj, --jobs N       do up to N folders at once (default: the cores, up to %u)\n",
              kSwitch, kDefaultJobs);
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
  for (slong id = GetOptions(kSwitches.data()); id != GO_EOF; id = GetOptions(kSwitches.data()))
    SetOption(id);
  SetOptionArguments(argc, argv);
  gOptions.porcelain |= gOptions.nulEnded;  // -z is --porcelain's
  if (gOptions.quiet) conNeverWait();       // a quiet run is a script's: nobody reads its window
  if (gOptions.porcelain) conUseRecords(gOptions.nulEnded);
}

void QueueArguments() {
  RefuseConflicts();
  // A letter that asks for the usage text (-h) acts once the rest of its argument is read: -hx
  // is refused as a whole, as every argument with a letter that is no switch.
  for (bool helpAsked = false;;) {
    switch (GetOptions(kSwitches.data())) {
      case GO_EOF:
        return;
      case GO_FULL:
        ProcessArgument(OptArgument, kMapRules, gOptions.recursive);
        conFlushOrExit();              // its lines now, not when the run ends
        if (intRequested()) intEnd();  // nothing is converted yet
        break;
      case kHelp:
        helpAsked = true;
        break;
      case kVersion:
        ShowVersion();
      case GO_INVALID:
        QuitMessage("Invalid argument: %s\n", OptArgument);
      case GO_MISSING:
        QuitMessage("%cj takes how many folders to do at once: %cj 4\n", kSwitch, kSwitch);
      default:
        break;
    }
    if (helpAsked && !OptLettersLeft()) ShowUsage();
  }
}

}  // namespace mapup6
