// Runs of the tool that meet in one folder, as real processes: one held at a system call of
// its batch (strace stops it there) while another starts, then let go or killed; and many
// runs at once. Each map is converted exactly once, every "OK." is true on disk, nothing is
// left behind, and no run speaks of an interrupted run that is alive. And an editor that saves
// a map or its backup while a restore is held at each of its steps: nothing of the save is
// lost, and the map's line says what happened.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/batch.h"
#include "support/programs.h"
#include "support/steppedrun.h"
#include "support/tool.h"

namespace {

using namespace batch;

// A child whose standard output the test reads as it comes; standard error is passed on.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& cwd) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      unsetenv("DEBUG");
      setenv("ASAN_OPTIONS", programs::AsanOptionsUnderTracer().c_str(), 1);
      std::vector<char*> args;
      args.reserve(argv.size() + 1);
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  /// Reads until the output holds `text` or ends; true when it holds it.
  bool ReadUntil(const std::string& text) {
    while (out_text_.find(text) == std::string::npos) {
      if (!ReadMore()) return false;
    }
    return true;
  }
  /// Reads the rest of the output and waits for the child; its exit code, or 128 + signal.
  int Finish() {
    while (ReadMore()) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& out() const { return out_text_; }

 private:
  bool ReadMore() {
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    out_text_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string out_text_;
};

// The tool that strace started as `tracer`, once strace's log `log` shows it stopped by the
// injected signal (a mere tracing stop at a call looks the same in /proc).
pid_t StoppedTool(pid_t tracer, const std::string& log) {
  for (int tries = 0; tries < 20000; ++tries) {  // strace stops it; this only looks
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("--- stopped by SIGSTOP ---") != std::string::npos) {
      pid_t tool = 0;
      std::ifstream("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                    "/children") >>
          tool;
      return tool;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every map converted, its original as the backup, nothing else left in the folder; no map
// has more than one "OK." among `outputs`, and each "OK." is of a converted map.
void ExpectEachMapConvertedOnce(const TempDir& dir, const std::vector<Map>& maps,
                                const std::vector<std::string>& outputs) {
  const Files files = testutil::Snapshot(dir.path());
  EXPECT_EQ(files.size(), 2 * maps.size());  // NAME.MAP and NAME.MA5 of each, no more
  for (const Map& m : maps) {
    EXPECT_EQ(Locate(files, m), State::kConverted) << m.name;
    std::size_t oks = 0;
    for (const std::string& out : outputs) oks += Count(out, m.name + ".MAP OK.");
    EXPECT_LE(oks, 1u) << m.name;
  }
}

// How many writes a run makes before its banner: none of its own, but a sanitizer's runtime
// may make some as it starts, which the writes counted below must pass over.
int WritesBeforeTheBanner(const std::string& strace) {
  TempDir logDir;
  const std::string log = logDir / "calls";
  Child probe({strace, "-qq", "-o", log, "-e", "trace=write", "--", MAPUP6_BIN, "--version"},
              logDir.path());
  probe.Finish();
  std::ifstream in(log);
  int before = 0;
  for (std::string line; std::getline(in, line) && line.rfind("write(1,", 0) != 0;)
    before += line.rfind("write(", 0) == 0;
  return before;
}

// The first run is stopped as the call returns: strace delivers the signal on the call's entry,
// and the call is made before the signal is taken.
struct HoldPoint {
  const char* call;  // strace's name of the call after which the first run is stopped
  int when;          // which of them (1 = the first)
  bool holdsFolder;  // whether the first run holds the folder by then
};

TEST(Neighbours, ASecondRunWaitsForTheFirstHeldAtEachStepAndFinishesWhatAKillLeft) {
  const std::string strace = programs::Find("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed: not tested";
  if (!programs::CanTrace(strace))
    GTEST_SKIP() << "strace may not trace a program here: not tested";
  const std::vector<Map> maps = MakeBatch(1, 3);
  const HoldPoint points[] = {
      {"write", 1, false},     // its banner: the second run goes first
      {"flock", 1, true},      // the folder taken, before its search
      {"write", 3, true},      // the second new file written
      {"fsync", 1, true},      // the first flush of the group
      {"renameat2", 1, true},  // the first map renamed to its backup
      {"renameat2", 2, true},  // the first map's new file renamed into place
      {"renameat2", 5, true},  // the third map renamed to its backup
      {"fsync", 5, true},      // the folder's flush, after every rename
  };
  const int offset = WritesBeforeTheBanner(strace);
  for (const HoldPoint& point : points) {
    for (const bool killed : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << point.call << " #" << point.when << (killed ? ", killed" : ", let go"));
      TempDir dir;
      WriteBatch(dir, maps);
      const int when = point.when + (std::string_view(point.call) == "write" ? offset : 0);
      const std::string inject =
          "inject=" + std::string(point.call) + ":signal=SIGSTOP:when=" + std::to_string(when);
      TempDir logDir;
      const std::string log = logDir / "calls";
      Child first({strace, "-qq", "-o", log, "-e", "trace=" + std::string(point.call), "-e", inject,
                   "--", MAPUP6_BIN, "*.MAP"},
                  dir.path());
      const pid_t tool = StoppedTool(first.pid(), log);
      ASSERT_NE(tool, 0) << "the first run never stopped at its " << point.call;
      Child second({MAPUP6_BIN, "*.MAP"}, dir.path());
      // It waits for the first, or, when the first holds no lock yet, runs whole.
      const bool waited = second.ReadUntil("waiting for another mapup6 run in .\n");
      EXPECT_EQ(waited, point.holdsFolder) << second.out();
      kill(tool, killed ? SIGKILL : SIGCONT);
      const int firstExit = first.Finish();
      EXPECT_EQ(second.Finish(), 0) << second.out();
      if (!killed) {
        EXPECT_EQ(firstExit, 0) << first.out();
      }
      ExpectEachMapConvertedOnce(dir, maps, {first.out(), second.out()});
      // Only a killed run leaves what a run may call an interrupted run's.
      if (!killed || !waited) {
        EXPECT_EQ(second.out().find("interrupted run"), std::string::npos) << second.out();
        EXPECT_EQ(first.out().find("interrupted run"), std::string::npos) << first.out();
      }
      EXPECT_EQ(second.out().find("src\\"), std::string::npos) << second.out();  // no error
    }
  }
}

TEST(Neighbours, ManyRunsAtOnceConvertEachMapExactlyOnce) {
  const std::vector<Map> maps = MakeBatch(6, 10);
  std::vector<std::string> names;
  names.reserve(maps.size());
  for (const Map& m : maps) names.push_back(m.name + ".MAP");
  for (const int runs : {4, 8}) {
    SCOPED_TRACE(testing::Message() << runs << " runs");
    TempDir dir;
    WriteBatch(dir, maps);
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < runs; ++i) {
      // Each its own order of the names: some from the front, some from the back.
      std::vector<std::string> argv = {MAPUP6_BIN};
      std::vector<std::string> order = names;
      const auto shift =
          static_cast<std::ptrdiff_t>(3 * static_cast<std::size_t>(i) % order.size());
      std::rotate(order.begin(), order.begin() + shift, order.end());
      if (i % 2 == 1) std::reverse(order.begin(), order.end());
      argv.insert(argv.end(), order.begin(), order.end());
      children.push_back(std::make_unique<Child>(argv, dir.path()));
    }
    std::vector<std::string> outputs;
    for (auto& child : children) {
      EXPECT_EQ(child->Finish(), 0) << child->out();
      outputs.push_back(child->out());
    }
    ExpectEachMapConvertedOnce(dir, maps, outputs);
    std::size_t oks = 0;
    for (const std::string& out : outputs) {
      oks += Count(out, " OK.\n");
      EXPECT_EQ(out.find("interrupted run"), std::string::npos) << out;
    }
    EXPECT_EQ(oks, maps.size());  // no run was cut short: every conversion has its line
    const tool::Outcome last = tool::Run(dir.path(), {"*.MAP"});
    EXPECT_EQ(last.exitCode, 0);
    EXPECT_EQ(Count(last.out, "not expected format, skipping (already version 6)\n"), maps.size())
        << last.out;
  }
}

// How the editor saves, as a real program: `cp` writes into the file under the name, `mv`
// renames a new file over it; or an editor that opened the file before the run writes its
// save through that handle, wherever the file is by then.
enum class SaveHow { kInPlace, kByRename, kThroughItsHandle };

const char* NameOf(SaveHow how) {
  switch (how) {
    case SaveHow::kInPlace:
      return " in place, ";
    case SaveHow::kByRename:
      return " by rename, ";
    case SaveHow::kThroughItsHandle:
      break;
  }
  return " through a handle opened before the run, ";
}

// A process that holds `path` open, and on Save writes `bytes` through that handle as the whole
// file.
class OpenEditor {
 public:
  OpenEditor(const std::string& path, const Bytes& bytes) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(pipe(go_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      char c = 0;
      const bool saved =
          read(go_[0], &c, 1) == 1 && ftruncate(fd, 0) == 0 &&
          pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
      _exit(saved ? 0 : 1);
    }
    close(fd);
    close(go_[0]);
  }
  ~OpenEditor() {
    if (pid_ > 0) Save();
  }
  OpenEditor(const OpenEditor&) = delete;
  OpenEditor& operator=(const OpenEditor&) = delete;

  /// Makes the save, once; true when it was written whole.
  bool Save() {
    EXPECT_EQ(write(go_[1], "s", 1), 1);
    close(go_[1]);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// When, in the restore of M0, M1, M2 (F F F, then R R U for each, then D), the editor saves a
// file of M1: the restore is stopped after this call, the save made, and the restore let go.
struct Step {
  const char* name;
  const char* call;  // strace's call, as it begins its line
  const char* from;  // the first name it was given, quoted; null for any
  int when;          // which of those calls (1 = the first)
};
const Step kBeforeTheRenames = {"before the renames, the backups flushed", "fsync(", nullptr, 3};
const Step kBetweenTheRenames = {"between the renames", "renameat2(", "\"M1.MAP\"", 1};
const Step kAfterTheRenames = {"after the renames", "renameat2(", "\"M1.MA5\"", 1};
const Step kAfterTheRemoval = {"after the set-aside map's removal", "unlinkat(", "\"M1.MR~\"", 1};

// One save at one step, and what the restore must leave of M1 and say of it.
struct SaveCase {
  const char* file;       // the file saved: M1.MAP or M1.MA5
  const char* endsUnder;  // where the save is from the run's next call on, and at the end
  Step step;
  SaveHow how;
  bool movesBack;  // the run renames the saved file, finds it is not the one read, and moves it
  bool restored;   // M1 is restored and says so; else its line is error 814, M1 as it was
};

// The restore, stopped after every call that changes the disk; at `c.step` the editor saves.
// From the save on, at every stop, the save is whole under one of M1's names, and under the
// name it ends under unless the run is checking a file it renamed. At the end the save is
// there and the other file of M1 as the restore left it, whole; M0 and M2 as ever.
TEST(Neighbours, AnEditorsSaveAtEachStepOfARestoreIsNeverLostAndTheLineSaysWhatHappened) {
  const std::string strace = programs::Find("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed: not tested";
  if (!programs::CanTrace(strace))
    GTEST_SKIP() << "strace may not trace a program here: not tested";
  std::vector<Map> maps = MakeBatch(0, 3);
  for (std::size_t i = 0; i < maps.size(); ++i) maps[i].name = "M" + std::to_string(i);
  const Bytes edited = mapgen::RandomMap(9, 4, 12, 3, 1).Image();  // what the editor saves
  const SaveCase cases[] = {
      // Found changed before the first rename: nothing moves.
      {"M1.MAP", "M1.MAP", kBeforeTheRenames, SaveHow::kInPlace, false, false},
      {"M1.MAP", "M1.MAP", kBeforeTheRenames, SaveHow::kByRename, false, false},
      {"M1.MA5", "M1.MA5", kBeforeTheRenames, SaveHow::kInPlace, false, false},
      {"M1.MA5", "M1.MA5", kBeforeTheRenames, SaveHow::kByRename, false, false},
      {"M1.MAP", "M1.MAP", kBeforeTheRenames, SaveHow::kThroughItsHandle, false, false},
      // The map's name is free: the save makes a new map there, the newest.
      {"M1.MAP", "M1.MAP", kBetweenTheRenames, SaveHow::kInPlace, false, false},
      {"M1.MAP", "M1.MAP", kBetweenTheRenames, SaveHow::kByRename, false, false},
      // The map set aside is found changed after its rename, and put back.
      {"M1.MAP", "M1.MAP", kBetweenTheRenames, SaveHow::kThroughItsHandle, false, false},
      // The backup is renamed to the map's name, found not to be the one read, and put back.
      {"M1.MA5", "M1.MA5", kBetweenTheRenames, SaveHow::kInPlace, true, false},
      {"M1.MA5", "M1.MA5", kBetweenTheRenames, SaveHow::kByRename, true, false},
      // The map under its name is checked after its rename: a save of it there cannot be told
      // from a save of the backup before the rename, and goes back under the backup's name (a
      // save by rename replaces the original, as the editor asked).
      {"M1.MAP", "M1.MA5", kAfterTheRenames, SaveHow::kInPlace, true, false},
      {"M1.MAP", "M1.MA5", kAfterTheRenames, SaveHow::kByRename, true, false},
      // The map set aside, changed after the renames, is no longer the one read: it stays.
      {"M1.MAP", "M1.MR~", kAfterTheRenames, SaveHow::kThroughItsHandle, false, true},
      // The backup's name is free: a save there is a file of its own beside the restored map.
      {"M1.MA5", "M1.MA5", kAfterTheRenames, SaveHow::kInPlace, false, true},
      {"M1.MA5", "M1.MA5", kAfterTheRenames, SaveHow::kByRename, false, true},
      // Restored but for the folder's flush: the save is a later edit.
      {"M1.MAP", "M1.MAP", kAfterTheRemoval, SaveHow::kInPlace, false, true},
      {"M1.MAP", "M1.MAP", kAfterTheRemoval, SaveHow::kByRename, false, true},
      {"M1.MA5", "M1.MA5", kAfterTheRemoval, SaveHow::kInPlace, false, true},
      {"M1.MA5", "M1.MA5", kAfterTheRemoval, SaveHow::kByRename, false, true},
  };
  const std::string cp = programs::Find("cp"), mv = programs::Find("mv");
  for (const SaveCase& c : cases) {
    const bool inPlace = c.how == SaveHow::kInPlace;
    SCOPED_TRACE(testing::Message() << c.file << NameOf(c.how) << c.step.name);
    TempDir dir;
    for (const Map& m : maps) {
      testutil::WriteBytes(dir / (m.name + ".MAP"), m.v6);
      testutil::WriteBytes(dir / (m.name + ".MA5"), m.v5);
    }
    const std::string saved = dir / c.file;
    std::optional<OpenEditor> editor;
    if (c.how == SaveHow::kThroughItsHandle) editor.emplace(saved, edited);
    steppedrun::SteppedRun run(dir.path(), steppedrun::kStopCalls, {"--restore", "*"});
    int seen = 0;
    bool done = false;
    while (run.NextStop()) {
      const std::string& call = run.lastCall();
      const std::string_view callName = c.step.call;
      if (!done && call.rfind(callName, 0) == 0 &&
          (c.step.from == nullptr ||
           call.compare(call.find('"'), std::strlen(c.step.from), c.step.from) == 0) &&
          ++seen == c.step.when) {
        if (editor) {
          ASSERT_TRUE(editor->Save());
        } else {
          testutil::WriteBytes(dir / "edited.tmp", edited);
          ASSERT_EQ(testutil::Run({inPlace ? cp : mv, dir / "edited.tmp", saved}).exitCode, 0);
          if (inPlace) unlink((dir / "edited.tmp").c_str());
        }
        done = true;
      } else if (done) {
        const Files files = testutil::Snapshot(dir.path());
        const auto there = files.find(c.endsUnder);
        EXPECT_TRUE(c.movesBack || (there != files.end() && there->second == edited))
            << "after " << call;
        EXPECT_TRUE(std::any_of(files.begin(), files.end(),
                                [&](const auto& f) { return f.second == edited; }))
            << "after " << call;
      }
      run.Continue();
    }
    ASSERT_TRUE(done) << "the restore made no " << c.step.call << " #" << c.step.when;
    const int exitCode = run.Wait();
    const std::string& out = run.printed();
    const std::string line =
        c.restored ? "M1.MAP restored from M1.MA5" +
                         std::string(std::string_view(c.endsUnder) == "M1.MR~"
                                         ? "; M1.MR~ beside it was saved by another program "
                                           "meanwhile: left as it is (rename it to keep that save)"
                                         : "")
                   : "M1.MAP src\\mapup6 (814): map changed while it was being restored: left "
                     "as it is, run again";
    EXPECT_EQ(exitCode, c.restored ? 0 : 1) << out;
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("M0.MAP restored from M0.MA5\n"), std::string::npos) << out;
    // M1 whole: the save where it ends, the other file as the restore left it.
    Files expected = {{c.endsUnder, edited}};
    if (std::string_view(c.endsUnder) != "M1.MAP") {
      expected["M1.MAP"] = c.restored ? maps[1].v5 : maps[1].v6;
    } else if (!c.restored) {
      expected["M1.MA5"] = maps[1].v5;
    }
    // M0 restored before it; M2 after it restored too, or, after M1's error, as it was.
    expected["M0.MAP"] = maps[0].v5;
    if (c.restored) {
      expected["M2.MAP"] = maps[2].v5;
    } else {
      expected.insert({{"M2.MAP", maps[2].v6}, {"M2.MA5", maps[2].v5}});
    }
    EXPECT_EQ(testutil::Snapshot(dir.path()), expected);
  }
}

// A run over two folders side by side (-j 2): each side run is given its folder's names, not the
// search that found them, and still reads the folder's entries once for all its maps' look-ups
// of their other names, as one run over the folder does; a read a map would make the side runs
// slow in a folder of many maps. Every process's calls are traced apart (strace -ff).
TEST(SideRunsTest, EachSideRunReadsItsFolderOnce) {
  const std::string strace = programs::Find("strace");
  if (strace.empty() || !programs::CanTrace(strace)) GTEST_SKIP() << "no strace that may trace";
  TempDir dir, traces;
  std::vector<Map> maps = MakeBatch(0, 12);
  for (std::size_t i = 0; i < maps.size(); ++i) maps[i].name = (i % 2 ? "B/" : "A/") + maps[i].name;
  for (const char* sub : {"A", "B"}) std::filesystem::create_directory(dir / sub);
  WriteBatch(dir, maps);
  testutil::RunOptions options = tool::In(dir.path());
  options.env["ASAN_OPTIONS"] = programs::AsanOptionsUnderTracer();
  const testutil::RunResult run =
      testutil::Run({strace, "-qq", "-ff", "-e", "trace=execve,getdents64", "-o", traces / "t",
                     "--", MAPUP6_BIN, "-r", "-j", "2", "."},
                    options);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  std::vector<int> readsBySideRun;  // the calls that gave entries, in each side run
  for (const auto& entry : std::filesystem::directory_iterator(traces.path())) {
    std::ifstream trace(entry.path());
    bool side = false;
    int reads = 0;
    for (std::string line; std::getline(trace, line);) {
      side = side || (line.rfind("execve(", 0) == 0 && line.find("--side-run") != line.npos);
      const std::size_t result = line.rfind(" = ");
      if (line.rfind("getdents64(", 0) == 0 && result != line.npos && line.substr(result) != " = 0")
        ++reads;
    }
    if (side) readsBySideRun.push_back(reads);
  }
  EXPECT_EQ(readsBySideRun, (std::vector<int>{1, 1}));
  const Files after = testutil::Snapshot(dir.path());
  for (const Map& m : maps) EXPECT_EQ(Locate(after, m), State::kConverted) << m.name;
}

}  // namespace
