// steppedrun.h - the built tool run under strace, stopped after each call that changes the
// disk or the console, so that a test can act at that moment: copy the disk, or save a file.
// Where the run starts runs beside it, the stops can reach every one of them, and each stop
// then holds them all.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/programs.h"

namespace steppedrun {

// Stops after each of these calls; `?` lets strace pass over a name this machine lacks.
inline const char kStopCalls[] =
    "write,?fsync,?fdatasync,?rename,?renameat,?renameat2,?link,?linkat,?unlink,?unlinkat";

// The calls that make something durable, or change a name, without the writes: the stops of a
// run whose processes write to their pipes far more often than to the disk.
inline const char kDiskCalls[] =
    "?fsync,?fdatasync,?sync_file_range,?rename,?renameat,?renameat2,?link,?linkat,?unlink,"
    "?unlinkat";

// Whom the stops reach: the tool alone, or every process of the run (strace -f), all of which
// are held at each stop.
enum class Follow { kTheToolAlone, kEveryProcess };

// The state letter of a process or thread (R, S, D, T, t, Z...), its call's number as
// /proc/ID/syscall gives it, and its process group; '?' where it has gone.
struct Task {
  char state = '?';
  long call = -1;
  long group = -1;
};

inline Task TaskAt(const std::string& proc) {
  Task task;
  std::ifstream stat(proc + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t name = text.rfind(')');  // the command's name may hold anything
  if (name == std::string::npos) return task;
  long parent = 0;
  std::sscanf(text.c_str() + name + 1, " %c %ld %ld", &task.state, &parent, &task.group);
  std::ifstream(proc + "/syscall") >> task.call;
  return task;
}

// The tool run with `args` in a folder under strace, which stops it after each call of
// `calls`; it stays stopped until Continue. Its console is line-buffered, as on a terminal, and
// read through a pipe, so that what it has printed at a stop is what a user would have seen.
class SteppedRun {
 public:
  SteppedRun(const std::string& dir, const std::string& calls, const std::vector<std::string>& args,
             Follow follow = Follow::kTheToolAlone)
      : follow_(follow) {
    int logFds[2], outFds[2];
    if (pipe2(logFds, O_CLOEXEC) != 0 || pipe2(outFds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);  // strace and the tool, resumed together
      const int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, STDIN_FILENO);
      dup2(outFds[1], STDOUT_FILENO);
      dup2(logFds[1], STDERR_FILENO);
      if (chdir(dir.c_str()) != 0) _exit(126);
      unsetenv("DEBUG");
      setenv("ASAN_OPTIONS", programs::AsanOptionsUnderTracer().c_str(), 1);
      const std::string trace = "trace=" + calls, inject = "inject=" + calls + ":signal=SIGSTOP";
      std::vector<std::string> argv = {"stdbuf", "-oL", "strace", "-qq",  "-s", "256",
                                       "-e",     trace, "-e",     inject, "--", MAPUP6_BIN};
      if (follow == Follow::kEveryProcess) argv.insert(argv.begin() + 4, "-f");
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> pointers;
      pointers.reserve(argv.size() + 1);
      for (std::string& a : argv) pointers.push_back(a.data());
      pointers.push_back(nullptr);
      execvp(pointers[0], pointers.data());
      _exit(127);
    }
    close(logFds[1]);
    close(outFds[1]);
    log_ = logFds[0];
    out_ = outFds[0];
  }
  ~SteppedRun() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      Wait();
    }
  }
  SteppedRun(const SteppedRun&) = delete;
  SteppedRun& operator=(const SteppedRun&) = delete;

  /// Reads strace's lines until the tool has stopped (true) or ended (false). Where every
  /// process is followed, all of them are held when it returns true.
  bool NextStop() {
    for (;;) {
      pid_t process = -1;
      for (std::string line; TakeLine(line, process);) {
        if (!Note(line, process)) continue;
        if (follow_ == Follow::kEveryProcess) HoldEveryProcess();
        ReadAll(out_, printed_);
        return true;
      }
      if (!ReadLog(true)) return false;
    }
  }
  /// Resumes the stopped. Where every process is followed, only those that strace told of as
  /// stopped, and strace: a process that strace has just sent its stop would lose it to a
  /// SIGCONT before it stops, and with it its own moment.
  void Continue() {
    if (follow_ == Follow::kTheToolAlone) {
      kill(-pid_, SIGCONT);
      return;
    }
    for (const pid_t stopped : stopped_) kill(stopped, SIGCONT);
    stopped_.clear();
    kill(pid_, SIGCONT);
  }
  /// The tool's exit code, once NextStop has returned false.
  int Wait() {
    while (out_ >= 0 && Read(out_, printed_, true)) {
    }
    for (int* fd : {&log_, &out_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  /// What the tool has printed so far.
  const std::string& printed() const { return printed_; }
  /// The call after which the tool stopped last, as strace shows it.
  const std::string& lastCall() const { return lastCall_; }
  /// How many stops strace has told of, with those met while every process was held.
  int stops() const { return stops_; }
  /// How many of the calls stopped after have ended, in every process followed.
  int calls() const { return calls_; }

 private:
  // Takes the next whole line of strace's log, and the process (or thread) it is of: the id
  // that -f puts first, or the tool's where strace follows it alone so far and puts none.
  bool TakeLine(std::string& line, pid_t& process) {
    const std::size_t end = logText_.find('\n');
    if (end == std::string::npos) return false;
    line = logText_.substr(0, end + 1);
    logText_.erase(0, end + 1);
    if (line.rfind("[pid", 0) == 0) {
      process = static_cast<pid_t>(std::atol(line.c_str() + 4));
      line.erase(0, line.find("] ") + 2);
    } else {
      const std::string self = "/proc/" + std::to_string(pid_);
      long tool = -1;
      std::ifstream(self + "/task/" + std::to_string(pid_) + "/children") >> tool;
      process = static_cast<pid_t>(tool);
    }
    return true;
  }

  // Notes a line of the log of `process`; true when it tells of a stop.
  bool Note(const std::string& line, pid_t process) {
    if (line.rfind("---", 0) != 0) lastCall_ = line;
    calls_ += line.rfind("---", 0) != 0 && line.find(" = ") != std::string::npos;  // ended
    const bool stop = line == "--- stopped by SIGSTOP ---\n";
    stops_ += stop;
    if (stop && process > 0) stopped_.insert(process);
    return stop;
  }

  // Reads what the log holds, waiting for it if `wait`; false once strace has ended it.
  bool ReadLog(bool wait) { return log_ >= 0 && Read(log_, logText_, wait); }

  // Reads what `fd` holds onto `text`, waiting for something if `wait`: false at its end, or
  // when nothing is there without waiting.
  static bool Read(int fd, std::string& text, bool wait) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, wait ? -1 : 0) <= 0) return false;
    char buffer[4096];
    ssize_t got = 0;
    do {
      got = read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  static void ReadAll(int fd, std::string& text) {
    while (Read(fd, text, false)) {
    }
  }

  // Holds every process of the run where it is: strace itself stopped, so that none of them
  // passes its next call, then each waits until none is running or in a call that may reach
  // the disk. What strace told meanwhile is read, its stops among it.
  void HoldEveryProcess() {
    kill(pid_, SIGSTOP);
    while (TaskAt("/proc/" + std::to_string(pid_)).state != 'T') usleep(200);
    while (!EveryProcessStill()) usleep(200);
    ReadAll(log_, logText_);
    pid_t process = -1;
    for (std::string line; TakeLine(line, process);) Note(line, process);
  }

  // Whether no thread of the run is running or in a call that waits for the disk; a thread
  // that starts a run waits for it (vfork) while strace holds the new run, and moves no more.
  bool EveryProcessStill() const {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return true;
    bool still = true;
    while (const dirent* entry = readdir(proc)) {
      const std::string process = std::string("/proc/") + entry->d_name;
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || std::atol(entry->d_name) == pid_ ||
          TaskAt(process).group != pid_)
        continue;
      DIR* tasks = opendir((process + "/task").c_str());
      while (const dirent* thread = tasks ? readdir(tasks) : nullptr) {
        if (thread->d_name[0] == '.') continue;
        const Task task = TaskAt(process + "/task/" + thread->d_name);
        const bool starting =
            task.call == SYS_clone || task.call == SYS_clone3 || task.call == SYS_vfork;
        still = still && task.state != 'R' && (task.state != 'D' || starting);
      }
      if (tasks) closedir(tasks);
    }
    closedir(proc);
    return still;
  }

  Follow follow_;
  pid_t pid_ = -1;
  int log_ = -1, out_ = -1;
  std::string logText_;
  std::string printed_;
  std::string lastCall_;
  std::set<pid_t> stopped_;
  int stops_ = 0, calls_ = 0;
};

}  // namespace steppedrun
