// debug_probe.cpp - runs one scenario of the debug output, then shows the screen image.
//
// The output mode is read from DEBUG once per process, so each mode needs a process of its
// own; so does RandShort's sequence, which only a run's start begins. Results go to standard
// error; standard output is the console channel under test.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug4g.h"
#include "error.h"
#include "misc.h"
#include "platform.h"

using namespace mapup6;

namespace {

// Changes DEBUG in this process, after the mode was read.
void SetDebug(const char* value) {
#ifdef _WIN32
  _putenv_s("DEBUG", value);
#else
  setenv("DEBUG", value, 1);
#endif
}

void Report(const char* what, long value) {
  std::fprintf(stderr, "%s=%ld\n", what, value);
}

// Rows of the screen image as text, trailing blanks cut; a cell that is not a printable
// character with attribute 7 (or 0 before the first clearing) shows as '#'.
void DumpScreen() {
  const WORD* cells = platScreen();
  for (int row = 0; row < kScreenRows; ++row) {
    std::string text;
    for (int col = 0; col < kScreenColumns; ++col) {
      const WORD cell = cells[row * kScreenColumns + col];
      const char c = static_cast<char>(cell & 0xFF);
      text += ((cell >> 8) == 0x07 && c >= ' ') ? c : '#';
    }
    text.erase(text.find_last_not_of(' ') + 1);
    std::fprintf(stderr, "%02d|%s\n", row, text.c_str());
  }
}

void Scenario(const std::string& name, const char* arg) {
  if (name == "print") {
    Report("ret", dprintf("hello %s\n", "world"));
    Report("ret", dprintf("100%%\ttab\rcr\n"));
  } else if (name == "wrap") {
    dprintf("%s\n", std::string(80, 'a').c_str());
    dprintf("b");
  } else if (name == "scroll") {
    for (int i = 0; i < 26; ++i) dprintf("line %d\n", i);
  } else if (name == "long") {
    Report("ret", dprintf("%s", std::string(255, 'x').c_str()));
    Report("ret", dprintf("%s", std::string(256, 'y').c_str()));
  } else if (name == "xy") {
    Report("ret", dprintf("start"));
    Report("ret", dprintfxy(5, 3, "AT"));
    Report("ret", dprintfxy(200, 99, "Z"));
  } else if (name == "late") {
    dprintf("one\n");
    SetDebug("CONSOLE");
    dprintf("two\n");
  } else if (name == "error") {
    _ThrowError("src\\iob", 14, "Read buffer overflow",
                std::strcmp(arg, "warning") == 0 ? ES_WARNING : ES_ERROR);
    std::fprintf(stderr, "after the error\n");
  } else if (name == "assert") {
    if (std::strcmp(arg, "primed") == 0) dprintf("primed\n");
    FileLoad("any", nullptr, 1);
    std::fprintf(stderr, "after the assertion\n");
  } else if (name == "meminfo") {
    Report("ret", static_cast<long>(dpmiDetermineMaxRealAlloc()));
  } else if (name == "rand") {
    for (int call = 0; call < 33; ++call) Report("rand", RandShort());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Scenario(argv[1], argc > 2 ? argv[2] : "");
  std::fflush(stdout);
  DumpScreen();
  return 0;
}
