// File systems through FUSE, as users have them on USB sticks and shares: one that refuses
// every change of mode (as a FAT file system does) converts maps as any other, and one whose
// daemon is killed (a stick pulled out) is named once, with the system's reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "support/batch.h"
#include "support/programs.h"
#include "support/tool.h"

namespace {

using namespace batch;

// A folder mounted through bindfs over another, unmounted when it goes.
class BindMount {
 public:
  BindMount(const std::string& bindfs, const std::string& source, const std::string& target,
            const std::string& option) {
    const testutil::RunResult r = testutil::Run({bindfs, option, source, target});
    mounted_ = r.exitCode == 0;
    refusal_ = r.err;
    target_ = target;
  }
  ~BindMount() {
    if (mounted_) testutil::Run({programs::Find("fusermount"), "-u", target_});
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& refusal() const { return refusal_; }

 private:
  bool mounted_ = false;
  std::string refusal_, target_;
};

TEST(FuseTest, AFileSystemThatRefusesModesConvertsAsAnyOther) {
  const std::string bindfs = programs::Find("bindfs");
  if (bindfs.empty() || programs::Find("fusermount").empty())
    GTEST_SKIP() << "bindfs (and fusermount) not installed: not tested";
  TempDir source, target;
  const std::vector<Map> maps = MakeBatch(0, 2);
  WriteBatch(source, maps);
  const BindMount mount(bindfs, source.path(), target.path(), "--chmod-deny");
  if (!mount.mounted()) GTEST_SKIP() << "FUSE refused here: " << mount.refusal();
  ASSERT_NE(testutil::Run({"/bin/chmod", "0600", target / "M00.MAP"}).exitCode, 0)
      << "the mount lets modes change";
  const tool::Outcome r = tool::Run(target.path(), {"*.MAP"});
  EXPECT_EQ(r.out, "M00.MAP => M00.MAP OK.\nM01.MAP => M01.MAP OK.\n");
  EXPECT_EQ(r.exitCode, 0);
  const Files files = testutil::Snapshot(target.path());
  for (const Map& m : maps) EXPECT_EQ(Locate(files, m), State::kConverted) << m.name;
}

// bindfs in the foreground, so that its daemon can be killed as a stick is pulled out; every
// look goes to the daemon (no cached attributes), as on a device that answers for itself.
class Daemon {
 public:
  Daemon(const std::string& bindfs, const std::string& source, const std::string& target)
      : target_(target) {
    struct stat parent, mounted;
    if (stat((target + "/..").c_str(), &parent) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      execl(bindfs.c_str(), bindfs.c_str(), "-f", "-o", "attr_timeout=0,entry_timeout=0",
            source.c_str(), target.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Mounted once the target is on a device of its own, or never when bindfs ended.
    while (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (stat(target.c_str(), &mounted) == 0 && mounted.st_dev != parent.st_dev) {
        mounted_ = true;
        return;
      }
      usleep(1000);
    }
    pid_ = -1;
  }
  ~Daemon() {
    Kill();
    if (mounted_) testutil::Run({programs::Find("fusermount"), "-u", target_});
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  bool mounted() const { return mounted_; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool mounted_ = false;
  std::string target_;
};

// The tool on `args` in `cwd` under strace, which stops it after the first look at the open
// folder `folder` (its identity, before its lock); `atStop` runs while it is stopped. Its
// standard output and exit code.
testutil::RunResult RunStoppedAtTheFolder(const std::string& strace, const std::string& cwd,
                                          const std::string& folder,
                                          const std::vector<std::string>& args, Daemon& daemon) {
  TempDir outDir;
  const std::string out = outDir / "out", log = outDir / "calls";
  const pid_t tracer = fork();
  if (tracer == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<std::string> argv = {strace,
                                     "-f",
                                     "-qq",
                                     "-o",
                                     log,
                                     "-P",
                                     folder,
                                     "-e",
                                     "trace=newfstatat,fstat",
                                     "-e",
                                     "inject=newfstatat,fstat:signal=SIGSTOP:when=1",
                                     MAPUP6_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c;
    c.reserve(argv.size() + 1);
    for (std::string& a : argv) c.push_back(a.data());
    c.push_back(nullptr);
    execv(strace.c_str(), c.data());
    _exit(127);
  }
  // Stopped by the injected signal once strace's log says so: a mere tracing stop at a call
  // looks the same in /proc, and a SIGCONT sent then would come before the stop.
  const std::string children =
      "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
  pid_t tool = 0;
  int status = 0;
  bool ended = false;  // strace ended without the stop
  for (;;) {
    std::ifstream calls(log);
    const std::string text((std::istreambuf_iterator<char>(calls)),
                           std::istreambuf_iterator<char>());
    if (text.find("--- stopped by SIGSTOP ---") != std::string::npos) break;
    if (waitpid(tracer, &status, WNOHANG) != 0) {
      ended = true;
      break;
    }
    usleep(1000);
  }
  if (!ended) {
    if (FILE* f = std::fopen(children.c_str(), "r")) {
      if (std::fscanf(f, "%d", &tool) != 1) tool = 0;
      std::fclose(f);
    }
  }
  daemon.Kill();
  if (tool > 0) kill(tool, SIGCONT);
  if (!ended) waitpid(tracer, &status, 0);
  testutil::RunResult r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  r.out = text.str();
  return r;
}

// A folder whose FUSE daemon is gone is named once, as one that cannot be opened, with the
// system's reason, and counts as failed; no word of its lock comes before or after it, and its
// maps are as they were. So whether the daemon went before the run or once the folder was
// opened, before its lock.
TEST(FuseTest, AFolderWhoseDaemonIsKilledIsNamedOnceWithTheReason) {
  const std::string bindfs = programs::Find("bindfs");
  const std::string strace = programs::Find("strace");
  if (bindfs.empty() || programs::Find("fusermount").empty())
    GTEST_SKIP() << "bindfs (and fusermount) not installed: not tested";
  if (strace.empty() || !programs::CanTrace(strace))
    GTEST_SKIP() << "strace cannot trace here: not tested";
  const std::vector<Map> maps = MakeBatch(0, 2);
  for (const bool opened : {false, true}) {
    SCOPED_TRACE(opened ? "killed once the folder was opened" : "killed before the run");
    TempDir source, run;
    WriteBatch(source, maps);
    const std::string target = run / "stick";
    mkdir(target.c_str(), 0700);
    Daemon daemon(bindfs, source.path(), target);
    if (!daemon.mounted()) GTEST_SKIP() << "FUSE refused here";
    testutil::RunResult r;
    if (opened) {
      r = RunStoppedAtTheFolder(strace, run.path(), target, {"stick/*"}, daemon);
    } else {
      daemon.Kill();
      const tool::Outcome o = tool::Run(run.path(), {"stick/*"});
      r = {o.exitCode, o.out, {}};
    }
    EXPECT_EQ(r.exitCode, 1);
    const std::string line =
        "stick/ cannot be opened: skipped (Transport endpoint is not connected)\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(line), r.out.rfind(line)) << r.out;  // once
    EXPECT_EQ(r.out.find("locked"), std::string::npos) << r.out;
    const Files files = testutil::Snapshot(source.path());
    for (const Map& m : maps) EXPECT_EQ(Locate(files, m), State::kOriginal) << m.name;
  }
}

}  // namespace
