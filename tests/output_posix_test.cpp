// Standard output as a reader sees it: each line in one write as its map is done, and a write
// that fails (a full disk, a file-size limit, a reader that has gone) ends the run with a note
// on standard error and exit code 1, never in the middle of a map.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cmdline.h"
#include "group.h"
#include "mapgen.h"
#include "mapup6.h"
#include "support/programs.h"
#include "support/testutil.h"
#include "support/tool.h"

namespace {

using testutil::Bytes;
using testutil::Snapshot;
using testutil::TempDir;

const std::string kBannerLine = std::string(mapup6::kTitle) + "    " + mapup6::kRightsNotice + "\n";

std::string LostOutput(const char* reason) {
  return std::string("mapup6: error writing standard output: ") + reason + "\n";
}

struct Started {
  pid_t pid;
  int err;  // the read end of its standard error
};

// Starts mapup6 in `dir` with its standard output on `outFd`, the default reaction to a
// broken pipe, and, when given, a file-size limit whose signal is ignored, or under `tracer`
// (strace's arguments; the tool is then the child of the process started).
Started Start(const std::string& dir, const std::vector<std::string>& args, int outFd,
              std::optional<rlim_t> fileSizeLimit = {},
              const std::vector<std::string>& tracer = {}) {
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(outFd, STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(126);
    unsetenv("DEBUG");
    std::signal(SIGPIPE, SIG_DFL);
    if (fileSizeLimit) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit = {*fileSizeLimit, *fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    argv.reserve(tracer.size() + args.size() + 3);
    for (const std::string& a : tracer) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(const_cast<char*>(MAPUP6_BIN));
    // One run for every folder: the gates hold this process's reads, and its lines are the
    // ones these cases pin (the side-run tests cover folders side by side).
    if (!args.empty()) argv.push_back(const_cast<char*>("-j1"));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(err[1]);
  return {pid, err[0]};
}

struct Ended {
  int exitCode;
  std::string err;
};

Ended Finish(const Started& child) {
  Ended ended{-1, ""};
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(child.err, buf, sizeof buf)) > 0) ended.err.append(buf, n);
  close(child.err);
  int status = 0;
  waitpid(child.pid, &status, 0);
  ended.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ended;
}

Ended RunTo(const std::string& dir, const std::vector<std::string>& args, int outFd,
            std::optional<rlim_t> fileSizeLimit = {}) {
  return Finish(Start(dir, args, outFd, fileSizeLimit));
}

// A pipe in packet mode: each read returns what one write put in, so the test sees the writes.
struct PacketPipe {
  PacketPipe() {
    if (pipe2(fds, O_CLOEXEC | O_DIRECT) != 0) throw std::runtime_error("pipe2 failed");
  }
  ~PacketPipe() {
    CloseReadEnd();
    CloseWriteEnd();
  }
  void CloseReadEnd() {
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
  }
  void CloseWriteEnd() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  // The writes waiting in the pipe now, or, with `toEnd`, every write until the pipe's end.
  std::vector<std::string> Writes(bool toEnd) const {
    const int flags = fcntl(fds[0], F_GETFL);
    fcntl(fds[0], F_SETFL, toEnd ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
    std::vector<std::string> writes;
    char buf[1 << 16];
    ssize_t n = 0;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) writes.emplace_back(buf, n);
    return writes;
  }
  int fds[2];
};

// Holds the first process that reads a file's bytes until Release, through the kernel's
// permission events: the test knows exactly where that process stands, without timers.
class ReadGate {
 public:
  explicit ReadGate(const std::string& path) {
    fan_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (fan_ >= 0 && fanotify_mark(fan_, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()))
      Close();
    if (fan_ < 0) refusal_ = std::strerror(errno);
  }
  ~ReadGate() { Release(); }
  ReadGate(const ReadGate&) = delete;
  ReadGate& operator=(const ReadGate&) = delete;

  bool Works() const { return fan_ >= 0; }
  /// Why the kernel refused the gate, when it did.
  std::string Refusal() const {
    return "fanotify permission events refused (they need root): " + refusal_;
  }

  /// Waits until `pid` (or a child of it: a tool under strace) reads the file, and holds it
  /// there; false when it ends first.
  bool Hold(pid_t pid) {
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool held = false;
    while (!held) {
      pollfd fds[2] = {{fan_, POLLIN, 0}, {pidFd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno == EINTR) continue;
      if (fds[0].revents == 0) break;  // the process has ended
      held = TakeEvents(pid);
    }
    close(pidFd);
    return held;
  }

  /// Lets the held process go on, and every later reader of the file.
  void Release() {
    if (heldFd_ >= 0) Answer(heldFd_);
    heldFd_ = -1;
    Close();
  }

 private:
  // Answers the waiting events; keeps the one of `pid` unanswered. True when there was one.
  bool TakeEvents(pid_t pid) {
    alignas(fanotify_event_metadata) char buf[4096];
    ssize_t n = read(fan_, buf, sizeof buf);  // FAN_EVENT_NEXT counts it down
    bool held = false;
    for (auto* e = reinterpret_cast<fanotify_event_metadata*>(buf); FAN_EVENT_OK(e, n);
         e = FAN_EVENT_NEXT(e, n)) {
      if ((e->pid == pid || ParentOf(e->pid) == pid) && heldFd_ < 0) {
        heldFd_ = e->fd;
        held = true;
      } else {
        Answer(e->fd);
      }
    }
    return held;
  }
  static pid_t ParentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');  // after the name, which may hold anything
    pid_t parent = -1;
    char state = 0;
    if (end != std::string::npos) std::sscanf(text.c_str() + end + 1, " %c %d", &state, &parent);
    return parent;
  }
  void Answer(int eventFd) {
    const fanotify_response allow = {eventFd, FAN_ALLOW};
    (void)!write(fan_, &allow, sizeof allow);
    close(eventFd);
  }
  void Close() {
    if (fan_ >= 0) close(fan_);  // answers every event still waiting
    fan_ = -1;
  }

  int fan_ = -1;
  int heldFd_ = -1;
  std::string refusal_;
};

bool IsVersion6(const std::string& path) {
  const Bytes b = testutil::ReadBytes(path);
  return b.size() > 5 && b[5] == 6;
}

// A map's line waits until its commit is durable, which its group settles: A, converted, is
// written under its temporary name only once B is read, while B is converted, and nothing of
// it is said meanwhile. The error at C settles the group first, so the lines come in queue
// order, each in one write.
TEST(OutputTest, EachLineIsOneWriteOnceItsMapIsDurable) {
  TempDir dir;
  tool::WriteMap(dir / "A.MAP", mapgen::WorkedExample());
  tool::WriteMap(dir / "B.MAP", mapgen::WorkedExample());
  testutil::WriteBytes(dir / "C.MAP", Bytes{'M', 'A', 'P'});  // too short: an error line
  ReadGate gate(dir / "B.MAP");
  if (!gate.Works()) GTEST_SKIP() << gate.Refusal();
  PacketPipe out;
  const Started child = Start(dir.path(), {"A.MAP", "B.MAP", "C.MAP"}, out.fds[1]);
  out.CloseWriteEnd();

  ASSERT_TRUE(gate.Hold(child.pid)) << Finish(child).err;  // the child reads B, waits there
  EXPECT_EQ(out.Writes(false), std::vector<std::string>{kBannerLine});
  EXPECT_FALSE(testutil::Exists(dir / "A.MU~"));
  EXPECT_FALSE(testutil::Exists(dir / "A.MA5"));
  gate.Release();
  EXPECT_EQ(
      out.Writes(true),
      (std::vector<std::string>{
          "A.MAP => A.MAP OK.\n", "B.MAP => B.MAP OK.\n",
          "C.MAP src\\iob (14): Read buffer overflow (the map ends before its records do)\n"}));
  const Ended ended = Finish(child);
  EXPECT_EQ(ended.exitCode, 1);
  EXPECT_EQ(ended.err, "");
  EXPECT_TRUE(IsVersion6(dir / "A.MAP"));
  EXPECT_TRUE(IsVersion6(dir / "B.MAP"));
}

// `mapup6 ... | head -1`: once the reader has gone, the group in hand is finished and the run
// ends at the next map, with exit code 1 rather than death by the pipe's signal; the maps
// after the group are left as they were, the one begun included.
TEST(OutputTest, AReaderThatGoesEndsTheRunAfterTheGroupInHand) {
  TempDir dir;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < mapup6::kGroupMaps + 2; ++i) {
    names.push_back("M" + std::to_string(100 + i) + ".MAP");
    tool::WriteMap(dir / names.back(), mapgen::WorkedExample());
  }
  ReadGate gate(dir / names[0]);
  if (!gate.Works()) GTEST_SKIP() << gate.Refusal();
  PacketPipe out;
  const Started child = Start(dir.path(), names, out.fds[1]);
  out.CloseWriteEnd();

  ASSERT_TRUE(gate.Hold(child.pid)) << Finish(child).err;
  EXPECT_EQ(out.Writes(false), std::vector<std::string>{kBannerLine});
  out.CloseReadEnd();
  gate.Release();
  const Ended ended = Finish(child);
  EXPECT_EQ(ended.exitCode, 1);
  EXPECT_EQ(ended.err, LostOutput("Broken pipe"));
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string stem = names[i].substr(0, names[i].size() - 4);
    const bool inTheGroup = i < mapup6::kGroupMaps;
    EXPECT_EQ(IsVersion6(dir / names[i]), inTheGroup);  // whole, with its backup
    EXPECT_EQ(testutil::Exists(dir / (stem + ".MA5")), inTheGroup);
    EXPECT_FALSE(testutil::Exists(dir / (stem + ".MU~")));
  }
}

// `mapup6 ... >/dev/full`: nothing can be written from the first line on, nothing is converted.
TEST(OutputTest, AFullDiskFromTheStartConvertsNothing) {
  TempDir dir;
  tool::WriteMap(dir / "A.MAP", mapgen::WorkedExample());
  const auto before = Snapshot(dir.path());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"A.MAP"}, {}, {"--version"}}) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const Ended ended = RunTo(dir.path(), args, full);
    close(full);
    EXPECT_EQ(ended.exitCode, 1);
    EXPECT_EQ(ended.err, LostOutput("No space left on device"));
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// Every way the program ends, with a standard output that takes the banner and no more.
TEST(OutputTest, EveryEndReportsOutputThatWasLost) {
  TempDir dir;
  tool::WriteMap(dir / "A.MAP", mapgen::WorkedExample());
  testutil::WriteBytes(dir / "SHORT.MAP", Bytes{'M', 'A', 'P'});
  {
    TempDir scratch;
    tool::WriteMap(scratch / "V6.MAP", mapgen::WorkedExample());
    ASSERT_EQ(tool::Run(scratch.path(), {"V6.MAP"}).exitCode, 0);
    testutil::WriteBytes(dir / "V6.MAP", testutil::ReadBytes(scratch / "V6.MAP"));
  }
  const auto before = Snapshot(dir.path());
  const struct {
    const char* end;
    std::vector<std::string> args;
  } cases[] = {
      {"usage without arguments", {}},
      {"usage asked for", {"--help"}},
      {"version", {"--version"}},
      {"invalid argument", {"-x"}},
      {"a line of the command line's", {"NOTHERE", "A.MAP"}},
      {"a map's line", {"V6.MAP", "A.MAP"}},
      {"an error line", {"SHORT.MAP"}},
  };
  TempDir outDir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    const int file = open((outDir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    const Ended ended = RunTo(dir.path(), c.args, file, kBannerLine.size());
    close(file);
    EXPECT_EQ(ended.exitCode, 1);
    EXPECT_EQ(ended.err, LostOutput("File too large"));
    const Bytes out = testutil::ReadBytes(outDir / "out");
    EXPECT_EQ(std::string(out.begin(), out.end()), kBannerLine);
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// `mapup6 maps | tee log` and Ctrl-C: the reader ends with the same request. A request to stop
// and a lost standard output, in either order, end the run as interrupted (by the request's
// signal), and standard error names the maps converted whose lines were never written, their
// names escaped, the first ten of many; not d0's map, whose line was written. The reader goes
// once d1's first map is being read; the request comes at the first rename of d1's group, the run's
// third (strace), before its lines, or once they are lost, at the read of d2's map (held there).
// d2's map is left as it was.
TEST(OutputTest, AStopAndALostOutputEndAsInterruptedNamingTheMapsWithoutLines) {
  const std::string strace = programs::Find("strace");
  const bool canTrace = !strace.empty() && programs::CanTrace(strace);
  const struct {
    const char* what;
    bool requestFirst;
    std::vector<std::string> maps;  // in d1
    std::string said;
  } cases[] = {
      {"the request first",
       true,
       {"\x1b[8m.MAP", "A.MAP"},
       "2 maps were converted whose lines could not be written: d1/\\e[8m.MAP, d1/A.MAP"},
      {"the output lost first",
       false,
       {"M01.MAP", "M02.MAP", "M03.MAP", "M04.MAP", "M05.MAP", "M06.MAP", "M07.MAP", "M08.MAP",
        "M09.MAP", "M10.MAP", "M11.MAP", "M12.MAP"},
       "12 maps were converted whose lines could not be written, the first 10: d1/M01.MAP, "
       "d1/M02.MAP, d1/M03.MAP, d1/M04.MAP, d1/M05.MAP, d1/M06.MAP, d1/M07.MAP, d1/M08.MAP, "
       "d1/M09.MAP, d1/M10.MAP"},
      {"the output lost first, one map",
       false,
       {"A.MAP"},
       "1 map was converted whose line could not be written: d1/A.MAP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.requestFirst && !canTrace) {
      ADD_FAILURE() << "no strace that may trace: not tested";
      continue;
    }
    TempDir dir;
    for (const char* folder : {"d0", "d1", "d2"}) ASSERT_EQ(mkdir((dir / folder).c_str(), 0755), 0);
    tool::WriteMap(dir / "d0/Z.MAP", mapgen::WorkedExample());
    for (const std::string& name : c.maps)
      tool::WriteMap(dir / ("d1/" + name), mapgen::WorkedExample());
    tool::WriteMap(dir / "d2/C.MAP", mapgen::WorkedExample());
    ReadGate first(dir / ("d1/" + c.maps[0]));
    ReadGate other(dir / "d2/C.MAP");
    if (!first.Works() || !other.Works()) GTEST_SKIP() << first.Refusal();
    PacketPipe out;
    const std::vector<std::string> tracer =
        c.requestFirst
            ? std::vector<std::string>{strace, "-qq",
                                       "-o",   "/dev/null",
                                       "-e",   "inject=renameat,renameat2:signal=SIGINT:when=3"}
            : std::vector<std::string>{};
    const Started child = Start(dir.path(), {"d0", "d1", "d2"}, out.fds[1], {}, tracer);
    out.CloseWriteEnd();
    ASSERT_TRUE(first.Hold(child.pid)) << Finish(child).err;
    EXPECT_EQ(out.Writes(false),
              (std::vector<std::string>{kBannerLine, "d0/Z.MAP => d0/Z.MAP OK.\n"}));
    out.CloseReadEnd();
    first.Release();
    if (!c.requestFirst) {
      ASSERT_TRUE(other.Hold(child.pid)) << Finish(child).err;  // d1's lines are lost
      kill(child.pid, SIGINT);
    }
    other.Release();
    const Ended ended = Finish(child);
    EXPECT_EQ(ended.exitCode, 128 + SIGINT);
    EXPECT_EQ(ended.err, LostOutput("Broken pipe") + "mapup6: interrupted; " + c.said + "\n");
    for (const std::string& name : c.maps) EXPECT_TRUE(IsVersion6(dir / ("d1/" + name))) << name;
    EXPECT_FALSE(IsVersion6(dir / "d2/C.MAP"));
    EXPECT_FALSE(testutil::Exists(dir / "d2/C.MU~"));
  }
}

}  // namespace
