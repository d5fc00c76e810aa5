// Which files a run takes and how it names them: found names taken as they are, paths as long
// as the host allows, files that are no maps to convert.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mapup6.h"
#include "platform.h"
#include "support/batch.h"
#include "support/tool.h"

namespace {

using testutil::Bytes;
using testutil::Snapshot;
using testutil::TempDir;

bool IsVersion6(const Bytes& b) {
  return b.size() > 5 && b[5] == 6;
}

// A map at a path longer than old systems allowed converts, with its backup beside it.
TEST(NamesTest, AMapAtALongPathConverts) {
  TempDir dir;
  const std::string folder(170, 'd');
  std::filesystem::create_directory(dir / folder);
  const std::string map = folder + "/LONGNAME.MAP";
  tool::WriteMap(dir / map, mapgen::WorkedExample());
  const tool::Outcome r = tool::Run(dir.path(), {folder + "/*"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, map + " => " + map + " OK.\n");
  EXPECT_TRUE(IsVersion6(testutil::ReadBytes(dir / map)));
  EXPECT_TRUE(testutil::Exists(dir / (folder + "/LONGNAME.MA5")));
}

// After a run, the folder holds the new maps and their backups: a second run over everything
// converts nothing, harms nothing and ends well.
TEST(NamesTest, BackupsAreNeverTakenForMaps) {
  TempDir dir;
  tool::WriteMap(dir / "E1.MAP", mapgen::WorkedExample());
  tool::WriteMap(dir / "E2.MAP", mapgen::WorkedExample());
  ASSERT_EQ(tool::Run(dir.path(), {"*"}).exitCode, 0);
  tool::WriteMap(dir / "e3.ma5", mapgen::WorkedExample());  // a backup in another case
  const auto before = Snapshot(dir.path());
  const tool::Outcome r = tool::Run(dir.path(), {"*.*", "e1.ma5"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "E1.MA5 backup kept by an earlier run, skipping\n"
            "E2.MA5 backup kept by an earlier run, skipping\n"
            "e3.ma5 backup kept by an earlier run, skipping\n"
            "E1.MA5 backup kept by an earlier run, skipping\n"
            "E1.MAP not expected format, skipping (already version 6)\n"
            "E2.MAP not expected format, skipping (already version 6)\n");
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// A temporary file is named once, by the leftover report where that search finds it, else by
// the pattern that did; it is never converted.
TEST(NamesTest, TemporaryFilesAreNamedOnceAndNeverConverted) {
  TempDir dir;
  testutil::WriteBytes(dir / "E4.MU~", mapgen::WorkedExample().Image());
  testutil::WriteBytes(dir / "E5.MAP.MU~", mapgen::WorkedExample().Image());
  const auto before = Snapshot(dir.path());
  struct Case {
    const char* pattern;
    std::string out;
  };
  const Case cases[] = {
      {"*.*", "E4.MU~ left by an interrupted run\nE5.MAP.MU~ left by an interrupted run\n"},
      {"e4.mu~", "E4.MU~ left by an interrupted run\n"},
      {"E?.M*",  // the leftover search for "E?.MU~" does not find the second
       "E5.MAP.MU~ temporary file of an interrupted run, skipping\n"
       "E4.MU~ left by an interrupted run\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const tool::Outcome r = tool::Run(dir.path(), {c.pattern});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

#ifndef _WIN32  // the names and limits below are POSIX ones

// A name the search finds is one name in that folder, whatever it holds: "\" and ":" are
// ordinary characters here. Backup and temporary names are made from it, in the same folder.
TEST(NamesTest, AFoundNameIsOneNameInItsFolder) {
  TempDir dir;
  const Bytes v5 = mapgen::WorkedExample().Image();
  std::filesystem::create_directories(dir / "pack/x");
  std::filesystem::create_directories(dir / "pack/a");
  for (const char* name : {"victim.map", "pack/a/e1.map"})
    testutil::WriteBytes(dir / name, v5);  // what the names read the DOS way would reach
  const std::vector<std::string> names = {"a\\e1.map", "c:e1.map", "x\\..\\..\\victim.map",
                                          "z.map"};  // in name order
  for (const std::string& name : names) testutil::WriteBytes(dir / ("pack/" + name), v5);

  struct Case {
    const char* cwd;
    std::string arg, prefix;
  };
  const Case cases[] = {{"pack", "*.map", ""}, {"", "pack\\*.map", "pack\\"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    for (const std::string& name : names) {
      testutil::WriteBytes(dir / ("pack/" + name), v5);
      std::filesystem::remove(dir / ("pack/" + name.substr(0, name.size() - 3) + "MA5"));
    }
    const tool::Outcome r = tool::Run(dir / c.cwd, {c.arg});
    EXPECT_EQ(r.exitCode, 0);
    std::string expected;
    for (const std::string& name : names) {
      const std::string queued = c.prefix + name;
      expected.append(queued).append(" => ").append(queued).append(" OK.\n");
    }
    EXPECT_EQ(r.out, expected);
    const auto files = Snapshot(dir.path());
    for (const std::string& name : names) {
      const std::string stem = "pack/" + name.substr(0, name.size() - 4);
      EXPECT_TRUE(IsVersion6(files.at(stem + ".map"))) << name;
      EXPECT_EQ(files.at(stem + ".MA5"), v5) << name;
    }
    for (const char* untouched : {"victim.map", "pack/a/e1.map"})
      EXPECT_EQ(files.at(untouched), v5) << untouched;
    EXPECT_EQ(files.size(), 2 * names.size() + 2);  // no temporary file, no other backup
  }
}

// Folders nested `depth` deep below `base`, each named by `width` letters 'd'. Each is made
// from the one above it, since a path longer than the host allows cannot be made by name.
// Holds the deepest one open for writing and reading files there.
class DeepFolder {
 public:
  DeepFolder(const std::string& base, int depth, std::size_t width) {
    fd_ = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    const std::string name(width, 'd');
    for (int i = 0; i < depth; ++i) {
      mkdirat(fd_, name.c_str(), 0755);
      const int next = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY);
      close(fd_);
      fd_ = next;
      path_ += name + "/";
    }
  }
  ~DeepFolder() { close(fd_); }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;

  const std::string& path() const { return path_; }  // relative to the base, with a final "/"
  void Write(const std::string& name, const Bytes& bytes) const {
    const int fd = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  Bytes Read(const std::string& name) const {
    const int fd = openat(fd_, name.c_str(), O_RDONLY);
    if (fd < 0) return {};
    Bytes bytes(1 << 20);
    const ssize_t n = read(fd, bytes.data(), bytes.size());
    close(fd);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
  }

 private:
  int fd_;
  std::string path_;
};

// Paths up to the host's limit are taken; longer ones are refused before anything converts,
// and a map whose backup name would pass the limit is an error that begins with its name.
TEST(NamesTest, PathsAsLongAsTheHostAllows) {
  constexpr std::size_t kLongest = mapup6::kPathSize - 1;  // the terminator aside
  TempDir dir;
  tool::WriteMap(dir / "A.MAP", mapgen::WorkedExample());
  const Bytes v5 = mapgen::WorkedExample().Image();
  const DeepFolder deep(dir.path(), 20, 200);  // 4020 characters
  ASSERT_GE(deep.path().size(), kLongest - 100);
  const std::string atLimit(kLongest - deep.path().size() - 1, 'E');  // no extension
  const std::string tooLong(kLongest + 1 - deep.path().size() - 4, 'N');
  deep.Write("LONG.MAP", v5);
  deep.Write(atLimit, v5);
  deep.Write(tooLong + ".MAP", v5);

  const tool::Outcome converted = tool::Run(dir.path(), {deep.path() + "long"});
  EXPECT_EQ(converted.exitCode, 0);
  const std::string map = deep.path() + "LONG.MAP";
  EXPECT_EQ(converted.out, map + " => " + map + " OK.\n");
  EXPECT_TRUE(IsVersion6(deep.Read("LONG.MAP")));
  EXPECT_EQ(deep.Read("LONG.MA5"), v5);

  const std::string arg(kLongest + 1, 'x');
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case refused[] = {
      {{"A.MAP", arg}, "Path too long: " + arg + "\n"},
      {{"A.MAP", arg.substr(3)}, "Path too long: " + arg.substr(3) + ".MAP\n"},
      {{"A.MAP", deep.path() + "N*"}, "Path too long: " + deep.path() + tooLong + ".MAP\n"},
      {{"A.MAP", "-" + arg}, "Invalid argument: -" + arg + "\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.out.substr(0, 20));
    const tool::Outcome r = tool::Run(dir.path(), c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(testutil::ReadBytes(dir / "A.MAP"), v5);  // nothing converted
  }

  const std::string name = deep.path() + atLimit;
  ASSERT_EQ(name.size(), kLongest - 1);
  const tool::Outcome r = tool::Run(dir.path(), {name + "."});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, name + " src\\mapup6 (380): MAP file name too long\n");
  EXPECT_EQ(deep.Read(atLimit), v5);
}

// A file that is no map costs one read of its header, whatever its size; a map is read no
// further than the largest map there can be, and bytes past it are dropped as ever. Sparse
// files on the test folder's own file system; the peak resident memory as the kernel counts it.
TEST(NamesTest, OnlyAMapIsReadAndNoFurtherThanTheLargestMap) {
  TempDir dir;
  const Bytes maximal = mapgen::MaximalMap().Image();
  auto sparse = [&](const std::string& name, const Bytes& head, off_t size) {
    testutil::WriteBytes(dir / name, head);
    ASSERT_EQ(truncate((dir / name).c_str(), size), 0);
  };
  const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'm', 'a', 'p'};
  sparse("HUGE.MAP", text, off_t{3} << 30);
  sparse("LARGE.MAP", text, off_t{1200} << 20);
  sparse("TAIL.MAP", maximal, off_t{2} << 30);  // a map with 2 GiB of zeros after it
  struct Case {
    const char* arg;
    std::string out;
  };
  const Case cases[] = {
      {"huge", "HUGE.MAP not expected format, skipping\n"},
      {"large", "LARGE.MAP not expected format, skipping\n"},
      {"tail", "TAIL.MAP => TAIL.MAP OK.\n"},
  };
  testutil::RunOptions options;
  options.cwd = dir.path();
  options.env["DEBUG"] = std::nullopt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const testutil::RunResult r =
        testutil::Run({"/usr/bin/time", "-f", "%M", MAPUP6_BIN, c.arg}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), c.out);
    // The figure is the last line: a failing command gets a line of its own before it.
    const std::size_t lastLine = r.err.find_last_of('\n', r.err.size() - 2);
    const long peakKiB =
        std::atol(r.err.substr(lastLine == std::string::npos ? 0 : lastLine + 1).c_str());
    std::printf("[ figures  ] %s: peak resident memory %ld KiB\n", c.arg, peakKiB);
    EXPECT_GT(peakKiB, 0) << r.err;
    EXPECT_LT(peakKiB, 64 << 10) << r.err;  // the file alone would take a gigabyte or more
  }
  EXPECT_EQ(testutil::ReadBytes(dir / "TAIL.MAP"), batch::Converted(maximal));
  struct stat st;
  ASSERT_EQ(stat((dir / "TAIL.MA5").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t{2} << 30);  // the original, tail and all, is the backup
}

// Runs mapup6 in `dir` with its standard output into a pipe of one page that the test stops
// reading as soon as the output after the banner begins: the first argument has then been
// expanded, and the tool, its later lines held up, cannot have opened a map yet. `meanwhile`
// runs then; afterwards the test reads on to the end. Returns the output after the banner.
std::string RunHeldUp(const std::string& dir, const std::vector<std::string>& args,
                      const std::function<void()>& meanwhile, int& exitCode) {
  int out[2];
  if (pipe(out) != 0 || fcntl(out[1], F_SETPIPE_SZ, 4096) < 0) return "no pipe of one page";
  std::vector<std::string> argv = {MAPUP6_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    unsetenv("DEBUG");
    if (chdir(dir.c_str()) == 0) execv(cargv[0], cargv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  auto readSome = [&] {
    char buf[4096];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    return n > 0;
  };
  while (text.find('\n') == std::string::npos || text.size() == text.find('\n') + 1)
    if (!readSome()) break;
  meanwhile();
  while (readSome()) {
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return text.substr(text.find('\n') + 1);
}

// A queued map that is replaced by a pipe or a link before its turn is not a map: it is
// skipped, and the run never waits on the pipe for a writer that does not come.
TEST(NamesTest, AQueuedNameThatIsNoLongerAFileIsSkippedWithoutWaiting) {
  TempDir dir;
  tool::WriteMap(dir / "FIFO.MAP", mapgen::WorkedExample());
  tool::WriteMap(dir / "LINK.MAP", mapgen::WorkedExample());
  tool::WriteMap(dir / "OTHER.MAP", mapgen::WorkedExample());
  std::vector<std::string> args = {"fifo", "link"};
  std::string notFound;
  for (int i = 0; i < 200; ++i) {  // 28 KB of lines: far more than the pipe holds
    args.push_back(std::to_string(1000 + i) + std::string(120, 'x'));
    notFound += args.back() + ".MAP not found\n";
  }
  int exitCode = -1;
  const std::string out = RunHeldUp(
      dir.path(), args,
      [&] {
        unlink((dir / "FIFO.MAP").c_str());
        mkfifo((dir / "FIFO.MAP").c_str(), 0644);
        unlink((dir / "LINK.MAP").c_str());
        symlink("OTHER.MAP", (dir / "LINK.MAP").c_str());
      },
      exitCode);
  EXPECT_EQ(exitCode, 1);  // the files named that are not there
  EXPECT_EQ(out, notFound +
                     "FIFO.MAP not an ordinary file, skipping\n"
                     "LINK.MAP not an ordinary file, skipping\n");
  EXPECT_EQ(testutil::ReadBytes(dir / "OTHER.MAP"), mapgen::WorkedExample().Image());
}

// A folder that can be entered but not listed: a name given in full is opened as typed, a
// pattern is refused with exit 1; never a "not found" for a file that is there. Run as a user
// that the folder's mode refuses (root reads every folder).
TEST(NamesTest, AFolderThatCannotBeListed) {
  TempDir dir, bin;
  std::filesystem::create_directory(dir / "drop");
  const Bytes v6 = batch::Converted(mapgen::WorkedExample().Image());
  testutil::WriteBytes(dir / "drop/NEW.MAP", v6);  // a version-6 map: read, then skipped
  testutil::WriteBytes(dir / "drop/OLD.MA5", mapgen::WorkedExample().Image());
  testutil::WriteBytes(dir / "drop/E1.MAP", mapgen::WorkedExample().Image());
  mkfifo((dir / "drop/FIFO.MAP").c_str(), 0644);
  symlink("NEW.MAP", (dir / "drop/LINK.MAP").c_str());
  testutil::RunOptions options;
  options.cwd = dir.path();
  options.env["DEBUG"] = std::nullopt;
  const std::string program = testutil::RunUnprivileged(MAPUP6_BIN, bin, options);
  mode_t dropMode = 0333;  // the owner may enter and write, not list
  if (options.user) {      // nobody: it must reach the folder and read the maps
    chmod(dir.path().c_str(), 0755);
    chmod((dir / "drop/NEW.MAP").c_str(), 0644);
    chmod((dir / "drop/E1.MAP").c_str(), 0644);
    dropMode = 0733;
  }
  chmod((dir / "drop").c_str(), dropMode);
  struct Case {
    const char* arg;
    std::string out;
    int exitCode;
  };
  // A folder that cannot be read cannot be opened for its lock either: the run says so once.
  const std::string unguarded =
      "drop/ cannot be locked against other mapup6 runs: going on without its lock\n";
  const Case cases[] = {
      {"drop/NEW", unguarded + "drop/NEW.MAP not expected format, skipping (already version 6)\n",
       0},
      {"drop/fifo.MAP", unguarded + "drop/fifo.MAP src\\mapup6 (394): unable to open MAP file\n",
       1},
      {"drop/FIFO.MAP", unguarded + "drop/FIFO.MAP not an ordinary file, skipping\n", 0},
      {"drop/LINK.MAP", unguarded + "drop/LINK.MAP not an ordinary file, skipping\n", 0},
      {"drop/OLD.MA5", unguarded + "drop/OLD.MA5 backup kept by an earlier run, skipping\n", 0},
      {"drop/*", unguarded + "Folder cannot be read: drop/\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const testutil::RunResult r = testutil::Run({program, c.arg}, options);
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), c.out);
    EXPECT_EQ(r.exitCode, c.exitCode);
  }
  // A map in it converts, and durably: the folder, which cannot be opened for its own flush,
  // is flushed with the whole file system.
  const testutil::RunResult r = testutil::Run({program, "drop/E1"}, options);
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), unguarded + "drop/E1.MAP => drop/E1.MAP OK.\n");
  EXPECT_EQ(r.exitCode, 0);
  chmod((dir / "drop").c_str(), 0700);
  EXPECT_EQ(testutil::ReadBytes(dir / "drop/NEW.MAP"), v6);
  EXPECT_EQ(testutil::ReadBytes(dir / "drop/E1.MAP"), v6);
  EXPECT_EQ(testutil::ReadBytes(dir / "drop/E1.MA5"), mapgen::WorkedExample().Image());
}

// A folder that can be listed but not entered: its names can be read, but none of its entries
// looked at, so no pattern can tell its maps from the rest, and it is refused with exit 1, the
// folder as it was. Run as a user that the folder's mode refuses (root enters every folder).
TEST(NamesTest, AFolderThatCanBeListedButNotEntered) {
  TempDir dir, bin;
  std::filesystem::create_directory(dir / "list");
  for (const char* name : {"E1.MAP", "E2.MAP"})
    tool::WriteMap(dir / (std::string("list/") + name), mapgen::WorkedExample());
  std::filesystem::create_directory(dir / "list/SUB.MAP");
  testutil::RunOptions options;
  options.cwd = dir.path();
  options.env["DEBUG"] = std::nullopt;
  const std::string program = testutil::RunUnprivileged(MAPUP6_BIN, bin, options);
  if (options.user) chmod(dir.path().c_str(), 0755);
  chmod((dir / "list").c_str(), options.user ? 0744 : 0444);  // read, and not enter
  const auto before = Snapshot(dir.path() + "/list");
  for (const char* arg : {"list/*", "list/*.MAP", "list/E?"}) {
    SCOPED_TRACE(arg);
    const testutil::RunResult r = testutil::Run({program, arg}, options);
    const std::string out = r.out.substr(r.out.find('\n') + 1);
    EXPECT_NE(out.find("Folder cannot be read: list/\n"), std::string::npos) << out;
    EXPECT_EQ(r.exitCode, 1);
  }
  chmod((dir / "list").c_str(), 0755);
  EXPECT_EQ(Snapshot(dir.path() + "/list"), before);
}

// "?" is one character, a whole UTF-8 sequence; "*" any run of them.
TEST(NamesTest, AQuestionMarkTakesOneCharacterOfAUtf8Name) {
  TempDir dir;
  tool::WriteMap(dir /
                     "\xc3\x89"
                     "1.MAP",
                 mapgen::WorkedExample());  // É1.MAP
  tool::WriteMap(dir /
                     "\xe2\x82\xac"
                     "2.MAP",
                 mapgen::WorkedExample());  // €2.MAP
  tool::WriteMap(dir / "X3.MAP", mapgen::WorkedExample());
  const tool::Outcome r = tool::Run(dir.path(), {"?1", "?2", "??3", "*3"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "??3.MAP not found\n"
            "\xc3\x89"
            "1.MAP => \xc3\x89"
            "1.MAP OK.\n"
            "\xe2\x82\xac"
            "2.MAP => \xe2\x82\xac"
            "2.MAP OK.\n"
            "X3.MAP => X3.MAP OK.\n");
}

#endif

}  // namespace
