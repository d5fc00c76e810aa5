// testutil_posix.cpp - scratch folders and child processes for the tests, on POSIX hosts.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "testutil.h"

namespace fs = std::filesystem;

namespace testutil {

TempDir::TempDir() {
  // mkdtemp writes the unique name over the six X's in place, so the template has to be a writable
  // string, and `path_` is copied from it only afterwards.
  std::string pattern = (fs::temp_directory_path() / "mapup6-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

namespace {

using Clock = std::chrono::steady_clock;

// Time left until `deadline`, for ppoll; null (wait for ever) when there is none.
const timespec* TimeLeft(const std::optional<Clock::time_point>& deadline, timespec& left) {
  if (!deadline) return nullptr;
  // A deadline already past gives zero, so ppoll returns at once; a negative time would make it
  // fail with EINVAL.
  const auto ns = std::max<Clock::duration>(*deadline - Clock::now(), {});
  const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(ns).count();
  // 1,500,000,000 ns becomes 1 s and 500,000,000 ns, keeping the nanosecond part below one second
  // as ppoll requires.
  left = {static_cast<time_t>(count / 1000000000), static_cast<long>(count % 1000000000)};
  return &left;
}

// Reads both pipes to their ends; pipes, not files, so that a file-size limit set for the
// child does not cut its console output. Kills the child with SIGKILL at `deadline`.
void Drain(int outFd, int errFd, std::string& out, std::string& err, pid_t child,
           std::optional<Clock::time_point> deadline,
           const std::function<void(const std::string&)>& onOutput) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = (outFd >= 0) + (errFd >= 0);  // poll passes over a closed one
  while (open > 0) {
    timespec left;
    const int ready = ppoll(fds, 2, TimeLeft(deadline, left), nullptr);
    // Zero means the time ran out. With the deadline cleared, the loop goes on without a limit,
    // gathering what the child had already written until both pipes end.
    if (ready == 0) {
      kill(child, SIGKILL);
      deadline.reset();
    }
    // An interrupted wait comes back as -1 and is simply repeated, with the time left worked out
    // anew.
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up may arrive without POLLIN; it still goes to read, whose 0 marks the end of that
      // pipe.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
        if (i == 0 && onOutput) onOutput(out);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

[[noreturn]] void RunChild(const std::vector<std::string>& argv, const RunOptions& options,
                           int outFd, int errFd) {
  // The copies made by dup2 do not carry close-on-exec, so the program keeps its pipes as
  // descriptors 1 and 2 alone.
  dup2(outFd, STDOUT_FILENO);
  dup2(errFd, STDERR_FILENO);
  const int devNull = open("/dev/null", O_RDONLY);
  dup2(devNull, STDIN_FILENO);
  if (chdir(options.cwd.c_str()) != 0) _exit(126);
  for (const auto& [name, value] : options.env) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  if (options.fileSizeLimit) {
    // An ignored signal stays ignored across execv, so a write beyond the limit fails with EFBIG
    // instead of killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {*options.fileSizeLimit, *options.fileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.addressSpaceLimit) {
    const rlimit limit = {*options.addressSpaceLimit, *options.addressSpaceLimit};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (options.user) {
    const gid_t group = *options.user;  // the user's own group, with no others
    // The user id goes last: once it is given up, the process may no longer change its groups.
    if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*options.user) != 0) _exit(125);
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace

std::string RunUnprivileged(const std::string& program, const TempDir& bin, RunOptions& options) {
  if (geteuid() != 0) return program;
  constexpr unsigned kNobody = 65534;
  options.user = kNobody;
  std::string copy = bin / "mapup6";
  WriteBytes(copy, ReadBytes(program));
  chmod(copy.c_str(), 0755);
  // mkdtemp makes the folder with mode 0700, which would keep nobody from reaching the copy.
  chmod(bin.path().c_str(), 0755);
  return copy;
}

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  if (options.typedArguments) throw std::runtime_error("a typed command line is Windows'");
  int outPipe[2], errPipe[2];
  // Close-on-exec: a child that leaves a process behind (a FUSE daemon) must not keep them.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (options.outputReaderGone) {
    // Closed before the fork, so no reader exists by the time the child first writes.
    close(outPipe[0]);
    outPipe[0] = -1;
  }
  std::fflush(nullptr);
  std::optional<Clock::time_point> deadline;
  if (options.killAfter) deadline = Clock::now() + *options.killAfter;
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (outPipe[0] >= 0) close(outPipe[0]);
    close(errPipe[0]);
    RunChild(argv, options, outPipe[1], errPipe[1]);
  }
  // While the parent held a write end, its reads would never see the end and Drain would not
  // return.
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult result;
  // Drained before waitpid: a child that fills a pipe blocks until someone reads it, and would
  // never exit.
  Drain(outPipe[0], errPipe[0], result.out, result.err, pid, deadline, options.onOutput);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed at the deadline gives 128 + 9 = 137, which is `kKilledExitCode`.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace testutil
