// getopt.cpp - a switch parser over the program's argument vector, one item per call.
#include "getopt.h"

#include <cstring>

#include "ascii.h"

namespace mapup6 {

#ifdef _WIN32
const char* SwitchChars = "-/";
#else
const char* SwitchChars = "-";
#endif
char* OptArgument = nullptr;

namespace {

int argCount = 0;
char** argVector = nullptr;
slong OptIndex = 1;          // the argument being read; entry 0 is the program's name
char* letP = nullptr;        // null between arguments, else the next switch letters
bool switchesEnded = false;  // kEndOfSwitches has been read

bool IsSwitchChar(char c) {
  return c != '\0' && std::strchr(SwitchChars, c) != nullptr;
}

// True when `text` begins with `name`, letters compared without regard to case.
bool StartsWithName(const char* text, const char* name) {
  for (; *name != '\0'; ++text, ++name)
    if (*text == '\0' || AsciiUpper(*text) != AsciiUpper(*name)) return false;
  return true;
}

// A long name must take up the rest of its argument: --helpx is not --help and more letters.
bool Matches(const char* text, const SWITCH& entry) {
  if (!StartsWithName(text, entry.string)) return false;
  return !IsSwitchChar(entry.string[0]) || text[std::strlen(entry.string)] == '\0';
}

slong EndOfArguments() {
  letP = nullptr;
  OptArgument = nullptr;
  return GO_EOF;
}

// The parameter of a switch: the rest of its argument, or the whole next one.
slong TakeParameter(const SWITCH& entry) {
  if (*letP == '\0') {
    if (++OptIndex >= argCount) return GO_MISSING;
    letP = argVector[OptIndex];
  }
  if (*letP == '\0' || IsSwitchChar(*letP)) {
    letP = nullptr;  // the next call reads the offending argument afresh
    return GO_MISSING;
  }
  ++OptIndex;
  OptArgument = letP;
  letP = nullptr;
  return entry.id;
}

}  // namespace

bool OptLettersLeft() {
  return letP != nullptr;
}

void SetOptionArguments(int argc, char** argv) {
  argCount = argc;
  argVector = argv;
  OptIndex = 1;
  letP = nullptr;
  OptArgument = nullptr;
  switchesEnded = false;
}

slong GetOptions(const SWITCH* switches) {
  if (OptIndex >= argCount) return EndOfArguments();
  if (letP == nullptr) {
    char* arg = argVector[OptIndex];
    if (arg == nullptr) return EndOfArguments();
    if (!switchesEnded && std::strcmp(arg, kEndOfSwitches) == 0) {
      switchesEnded = true;
      ++OptIndex;
      return GetOptions(switches);
    }
    OptArgument = arg;
    // An empty argument is plain too: its terminator is no switch character.
    if (switchesEnded || !IsSwitchChar(arg[0])) {
      ++OptIndex;
      return GO_FULL;
    }
    letP = arg + 1;
  }
  if (*letP == '\0') {  // a switch character alone
    ++OptIndex;
    letP = nullptr;
    return GO_INVALID;
  }
  const SWITCH* entry = switches;
  while (entry->string != nullptr && !Matches(letP, *entry)) ++entry;
  if (entry->string == nullptr) {  // the rest of the argument is given up
    ++OptIndex;
    letP = nullptr;
    return GO_INVALID;
  }
  letP += std::strlen(entry->string);
  if (entry->hasParam) return TakeParameter(*entry);
  if (*letP == '\0') {
    ++OptIndex;
    letP = nullptr;
  }
  return entry->id;
}

}  // namespace mapup6
