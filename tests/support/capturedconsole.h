// capturedconsole.h - standard output caught in a file or sent nowhere, for in-process tests
// (POSIX hosts).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/testutil.h"

namespace capturedconsole {

// Standard output into a file of its own while alive, so that a run's lines can be read.
class CapturedConsole {
 public:
  CapturedConsole() : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    std::snprintf(path_, sizeof path_, "/tmp/mapup6-console-XXXXXX");
    const int fd = mkstemp(path_);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~CapturedConsole() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    unlink(path_);
  }
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;
  std::string Text() const {
    std::fflush(stdout);
    const testutil::Bytes text = testutil::ReadBytes(path_);
    return {text.begin(), text.end()};
  }

 private:
  int saved_;
  char path_[64];
};

// Standard output goes nowhere while alive: a run prints a line for every map, a sweep thousands.
class QuietConsole {
 public:
  QuietConsole() : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    close(devNull);
  }
  ~QuietConsole() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;

 private:
  int saved_;
};

}  // namespace capturedconsole
