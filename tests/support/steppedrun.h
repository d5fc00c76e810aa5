// steppedrun.h - the built tool run under strace, stopped after each call that changes the
// disk or the console, so that a test can act at that moment: copy the disk, or save a file.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/programs.h"

namespace steppedrun {

// Stops after each of these calls; `?` lets strace pass over a name this machine lacks.
inline const char kStopCalls[] =
    "write,?fsync,?fdatasync,?rename,?renameat,?renameat2,?link,?linkat,?unlink,?unlinkat";

// The text of a string as strace quotes it: "..." with C escapes.
inline std::string Unquote(const std::string& line, std::size_t open) {
  std::string text;
  for (std::size_t i = open + 1; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      text += line[i];
      continue;
    }
    const char c = line[++i];
    if (c == 'n') {
      text += '\n';
    } else if (c == 't') {
      text += '\t';
    } else if (c >= '0' && c <= '7') {
      int value = 0;
      for (int k = 0; k < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7'; ++k, ++i)
        value = value * 8 + (line[i] - '0');
      --i;
      text += static_cast<char>(value);
    } else {
      text += c;  // \\ and \"
    }
  }
  return text;
}

// The tool run with `args` in a folder under strace, which stops it after each call of
// `calls`; it stays stopped until Continue. Its console is line-buffered, as on a terminal, so
// that what it has printed at a stop is what a user would have seen.
class SteppedRun {
 public:
  SteppedRun(const std::string& dir, const std::string& calls,
             const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);  // strace and the tool, resumed together
      const int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, STDIN_FILENO);
      dup2(devNull, STDOUT_FILENO);
      dup2(pipeFds[1], STDERR_FILENO);
      if (chdir(dir.c_str()) != 0) _exit(126);
      unsetenv("DEBUG");
      setenv("ASAN_OPTIONS", programs::AsanOptionsUnderTracer().c_str(), 1);
      const std::string trace = "trace=" + calls, inject = "inject=" + calls + ":signal=SIGSTOP";
      std::vector<std::string> argv = {"stdbuf", "-oL", "strace", "-qq",  "-s", "256",
                                       "-e",     trace, "-e",     inject, "--", MAPUP6_BIN};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> pointers;
      pointers.reserve(argv.size() + 1);
      for (std::string& a : argv) pointers.push_back(a.data());
      pointers.push_back(nullptr);
      execvp(pointers[0], pointers.data());
      _exit(127);
    }
    close(pipeFds[1]);
    log_ = fdopen(pipeFds[0], "r");
  }
  ~SteppedRun() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      Wait();
    }
  }
  SteppedRun(const SteppedRun&) = delete;
  SteppedRun& operator=(const SteppedRun&) = delete;

  /// Reads strace's lines until the tool has stopped (true) or ended (false).
  bool NextStop() {
    char* line = nullptr;
    std::size_t size = 0;
    bool stopped = false;
    while (!stopped && getline(&line, &size, log_) > 0) {
      const std::string text = line;
      if (text.rfind("write(1, \"", 0) == 0) printed_ += Unquote(text, text.find('"'));
      stopped = text == "--- stopped by SIGSTOP ---\n";
      if (text.rfind("---", 0) != 0) lastCall_ = text;
    }
    std::free(line);
    return stopped;
  }
  void Continue() { kill(-pid_, SIGCONT); }
  /// The tool's exit code, once NextStop has returned false.
  int Wait() {
    if (log_) fclose(log_);
    log_ = nullptr;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  /// What the tool has printed so far.
  const std::string& printed() const { return printed_; }
  /// The call after which the tool stopped last, as strace shows it.
  const std::string& lastCall() const { return lastCall_; }

 private:
  pid_t pid_ = -1;
  FILE* log_ = nullptr;
  std::string printed_;
  std::string lastCall_;
};

}  // namespace steppedrun
