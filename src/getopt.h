// getopt.h - a switch parser over the program's argument vector, one item per call.
#pragma once

#include "types.h"

namespace mapup6 {

/// One entry of a switch table; a table ends with an entry whose `string` is null. A name
/// that begins with a switch character is a long name ("-help" for the argument --help): it
/// is found only where it is the whole rest of its argument, never followed by more letters.
struct SWITCH {
  const char* string;  // the switch's name, compared without regard to case
  slong id;            // what GetOptions returns for it; 0 or more
  BOOL hasParam;       // nonzero: a parameter follows, attached or as the next argument
};

enum GetOptionsResult : slong {
  GO_EOF = -1,      // no arguments are left
  GO_FULL = -2,     // a plain argument
  GO_INVALID = -3,  // a lone switch character, or letters that match no entry
  GO_MISSING = -4,  // a switch whose parameter is missing
};

/// The characters that open a switch argument: "-" on POSIX hosts, where every absolute path
/// begins with "/"; "-/" on Windows, whose programs take switches behind either.
extern const char* SwitchChars;
/// After each call, the argument or parameter that belongs to the result; null at GO_EOF.
extern char* OptArgument;

/// The argument that ends the switches: it is not reported, and every later argument comes
/// back as GO_FULL, even one that begins with a switch character.
inline constexpr char kEndOfSwitches[] = "--";

/// True when the argument just read has letters left to be read: the q of -kq after its k.
bool OptLettersLeft();

/// Hands the parser the argument vector and starts reading it at entry 1.
void SetOptionArguments(int argc, char** argv);

/// Reads the next item of the argument vector against `switches`: a switch's id, or a
/// GO_ code. Once GO_EOF has come, every further call returns it again.
slong GetOptions(const SWITCH* switches);

}  // namespace mapup6
