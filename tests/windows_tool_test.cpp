// The tool on Windows: a map deeper than the classic path limit, a map that another program
// holds open, and folders that are links or that another folder replaced.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform.h"
#include "support/batch.h"
#include "support/tool.h"

namespace {

using testutil::TempDir;

bool IsVersion6(const std::string& path) {
  const testutil::Bytes b = testutil::ReadBytes(path);
  return b.size() > 5 && b[5] == 6;
}

// A folder under a user's Documents folder in a synced folder easily goes past 260
// characters: the map there converts, its backup beside it.
TEST(WindowsToolTest, AMapDeeperThanTheClassicPathLimitConverts) {
  TempDir dir;
  std::string folder = "Documents";
  while (dir.path().size() + folder.size() < 300) folder += "\\Maps of the second campaign";
  std::filesystem::create_directories(testutil::FsPath(dir / folder));
  tool::WriteMap(dir / folder + "\\E1.MAP", mapgen::WorkedExample());
  const std::string map = dir.path() + "\\" + folder + "\\E1.MAP";
  ASSERT_GT(map.size(), 300u);
  const tool::Outcome r = tool::Run(dir.path(), {map});
  EXPECT_EQ(r.out, map + " => " + map + " OK.\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(IsVersion6(map));
  EXPECT_TRUE(testutil::Exists(dir / folder + "\\E1.MA5"));
}

// Held with no sharing, the map cannot be opened; held with reading shared, as a viewer may,
// it can be read but not held for its conversion, which would keep the viewer from nothing but
// keep everyone else from changing it. Either way the error line says why before anything is
// written, and every file stays as it was.
TEST(WindowsToolTest, AMapHeldOpenByAnotherProgramIsNamedInUseAndLeftAsItWas) {
  // E2.MAP comes after it: the last line says it was left as it was.
  const std::string inUse =
      "E1.MAP src\\mapup6 (394): unable to open MAP file: in use by another program\n" +
      tool::kStopped + "\n";
  const struct {
    DWORD share;
    std::string out;
  } cases[] = {
      {0, inUse},
      {FILE_SHARE_READ, inUse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.share);
    TempDir dir;
    tool::WriteMap(dir / "E1.MAP", mapgen::WorkedExample());
    tool::WriteMap(dir / "E2.MAP", mapgen::WorkedExample());
    const auto before = testutil::Snapshot(dir.path());
    const HANDLE held = CreateFileW(testutil::FsPath(dir / "E1.MAP").c_str(), GENERIC_READ, c.share,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const tool::Outcome r = tool::Run(dir.path(), {"*"});
    CloseHandle(held);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(testutil::Snapshot(dir.path()), before);
  }
}

// `mapup6 *.* > conversion.log` in the maps' folder: the log, which the shell holds open for
// writing and which sorts before the maps, is only looked at and skipped.
TEST(WindowsToolTest, AFileAnotherProgramWritesIsSkippedNotInTheWay) {
  TempDir dir;
  tool::WriteMap(dir / "E1.MAP", mapgen::WorkedExample());
  const HANDLE log =
      CreateFileW(testutil::FsPath(dir / "CONVERSION.LOG").c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(log, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(log, "Vorhal Map 6 Converter\r\n", 24, &written, nullptr);
  const tool::Outcome r = tool::Run(dir.path(), {"*.*"});
  CloseHandle(log);
  EXPECT_EQ(r.out, "CONVERSION.LOG not expected format, skipping\nE1.MAP => E1.MAP OK.\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(IsVersion6(dir / "E1.MAP"));
}

bool ReadOnly(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(testutil::FsPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void MakeReadOnly(const std::string& path) {
  SetFileAttributesW(testutil::FsPath(path).c_str(), FILE_ATTRIBUTE_READONLY);
}

// Read-only maps (a checkout, a copy from a disc or a zip) convert, keeping the attribute on
// the map and on its backup; what an interrupted run left of them, read-only too, a second run
// removes or finishes. Run as a user whom the attribute refuses (the suite runs this again so
// under Wine; as root Wine lets everything through).
TEST(WindowsToolTest, ReadOnlyMapsConvertAndTheirLeftoversAreFinished) {
  TempDir dir;
  const testutil::Bytes v5 = mapgen::WorkedExample().Image();
  const testutil::Bytes v6 = batch::Converted(v5);
  for (const char* name : {"A.MAP", "B.MAP", "C.MAP"}) {
    testutil::WriteBytes(dir / name, v5);
    MakeReadOnly(dir / name);
  }
  // B as a run killed while its new file was written left it; C as one killed between its
  // renames: its original the backup, its whole new map the temporary file.
  testutil::WriteBytes(dir / "B.MU~", testutil::Bytes(v6.begin(), v6.begin() + 20));
  MakeReadOnly(dir / "B.MU~");
  std::filesystem::rename(testutil::FsPath(dir / "C.MAP"), testutil::FsPath(dir / "C.MA5"));
  testutil::WriteBytes(dir / "C.MU~", v6);
  MakeReadOnly(dir / "C.MU~");
  const tool::Outcome r = tool::Run(dir.path(), {"*.MAP"});
  EXPECT_EQ(r.out,
            "B.MU~ left by an interrupted run\n"
            "A.MAP => A.MAP OK.\n"
            "B.MAP => B.MAP OK.\n"
            "C.MAP => C.MAP OK. (finished from C.MU~, left by an interrupted run)\n");
  EXPECT_EQ(r.exitCode, 0);
  for (const char* map : {"A", "B", "C"}) {
    SCOPED_TRACE(map);
    const std::string name = map;
    EXPECT_EQ(testutil::ReadBytes(dir / (name + ".MAP")), v6);
    EXPECT_EQ(testutil::ReadBytes(dir / (name + ".MA5")), v5);
    EXPECT_FALSE(testutil::Exists(dir / (name + ".MU~")));
    EXPECT_TRUE(ReadOnly(dir / (name + ".MAP")));
    EXPECT_TRUE(ReadOnly(dir / (name + ".MA5")));
  }
  for (const auto& [name, bytes] : testutil::Snapshot(dir.path()))  // for the folder's removal
    SetFileAttributesW(testutil::FsPath(dir / name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The long-path form reaches a name exactly as stored; a plain path drops a dot or a space that
// ends it.
std::wstring Exact(const std::string& path) {
  return L"\\\\?\\" + testutil::FsPath(path).make_preferred().wstring();
}

bool IsVersion6Exactly(const std::string& path) {
  const HANDLE file =
      CreateFileW(Exact(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  char head[6] = {};
  DWORD got = 0;
  ReadFile(file, head, sizeof head, &got, nullptr);
  CloseHandle(file);
  EXPECT_EQ(got, sizeof head) << path;
  return head[5] == 6;
}

// A name that ends in a dot or a space (made through the long-path form, or by another system
// on a shared disk) is never opened by its plain path, which would open the other file: it is
// skipped with its line.
TEST(WindowsToolTest, ANameEndingInADotOrASpaceIsSkippedNotTakenForAnother) {
  TempDir dir;
  tool::WriteMap(dir / "B.MAP", mapgen::WorkedExample());
  const testutil::Bytes image = mapgen::WorkedExample().Image();
  for (const char* odd : {"B.MAP.", "B.MAP "}) {
    const HANDLE file =
        CreateFileW(Exact(dir / odd).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << odd;
    DWORD written = 0;
    WriteFile(file, image.data(), static_cast<DWORD>(image.size()), &written, nullptr);
    CloseHandle(file);
  }
  const tool::Outcome r = tool::Run(dir.path(), {"*.*"});
  EXPECT_EQ(r.out,
            "B.MAP => B.MAP OK.\n"
            "B.MAP  cannot be named on this host, skipping\n"
            "B.MAP. cannot be named on this host, skipping\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(IsVersion6Exactly(dir / "B.MAP"));
  EXPECT_FALSE(IsVersion6Exactly(dir / "B.MAP."));
  EXPECT_FALSE(IsVersion6Exactly(dir / "B.MAP "));
  for (const char* odd : {"B.MAP.", "B.MAP "})  // the folder's removal cannot name them
    DeleteFileW(Exact(dir / odd).c_str());
}

// The short name the system gives a long one, as `dir /x` shows it.
std::string ShortNameOf(const std::string& path) {
  wchar_t shortPath[MAX_PATH];
  const DWORD n = GetShortPathNameW(testutil::FsPath(path).c_str(), shortPath, MAX_PATH);
  return testutil::ToolPath(std::filesystem::path(std::wstring(shortPath, n)).filename());
}

// A batch file's %~s names and what a user copies from `dir /x`: a map named by its 8.3
// short name, or found by a pattern that only its short name matches, converts under its long
// name, with its backup and its line in that name. A pattern that matches no name stays so.
TEST(WindowsToolTest, AMapNamedOrFoundByItsShortNameConvertsUnderItsLongName) {
  TempDir probe;
  tool::WriteMap(probe / "Level One Final.map", mapgen::WorkedExample());
  const std::string shortName = ShortNameOf(probe / "Level One Final.map");
  ASSERT_NE(shortName, "Level One Final.map") << "no short names on this file system";
  std::string pattern = shortName;
  pattern[pattern.find('.') - 1] = '?';  // LEVE~Z1?.MAP: no long name matches it
  const struct {
    std::string arg;
    std::string out;
  } cases[] = {
      {shortName, "Level One Final.map => Level One Final.map OK.\n"},
      {pattern, "Level One Final.map => Level One Final.map OK.\n"},
      {"sub\\" + shortName, "sub\\Level One Final.map => sub\\Level One Final.map OK.\n"},
      {"LEVEL~?.MAP", "LEVEL~?.MAP not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    TempDir dir;
    const std::string folder = c.arg.starts_with("sub\\") ? "sub\\" : "";
    std::filesystem::create_directories(testutil::FsPath(dir / folder));
    tool::WriteMap(dir / (folder + "Level One Final.map"), mapgen::WorkedExample());
    ASSERT_EQ(ShortNameOf(dir / (folder + "Level One Final.map")), shortName);
    const tool::Outcome r = tool::Run(dir.path(), {c.arg});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, 0);
    const bool found = c.out.ends_with("OK.\n");
    EXPECT_EQ(IsVersion6(dir / (folder + "Level One Final.map")), found);
    EXPECT_EQ(testutil::Exists(dir / (folder + "Level One Final.MA5")), found);
  }
}

// A folder named that is a link (a junction; under Wine a link of its host's, which it shows as
// a reparse point) is never followed: it is named and skipped, and the maps it leads to stay as
// they were. Below a folder searched with -r, such a link is passed over.
TEST(WindowsToolTest, AFolderThatIsALinkIsNeverFollowed) {
  const struct {
    std::vector<std::string> args;
    std::string out;
    int exitCode;
  } cases[] = {
      {{"maps"}, "maps\\ is a link to a folder, which is never followed: skipped\n", 1},
      {{"maps\\"}, "maps\\ is a link to a folder, which is never followed: skipped\n", 1},
      {{"-r", "top"}, "top\\A.MAP => top\\A.MAP OK.\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    TempDir dir;
    for (const char* folder : {"other", "top"})
      std::filesystem::create_directory(testutil::FsPath(dir / folder));
    tool::WriteMap(dir / "other/O.MAP", mapgen::WorkedExample());
    tool::WriteMap(dir / "top/A.MAP", mapgen::WorkedExample());
    const testutil::FolderLink maps(dir.path(), "maps", "other");
    const testutil::FolderLink below(dir / "top", "other", "../other");
    if (!maps.made() || !below.made()) GTEST_SKIP() << "no link to a folder can be made here";
    const tool::Outcome r = tool::Run(dir.path(), c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_FALSE(IsVersion6(dir / "other/O.MAP"));
    EXPECT_FALSE(testutil::Exists(dir / "other/O.MA5"));
  }
}

// Folders a and b, with the maps `maps` ("a/A.MAP") in them.
void WriteInFolders(const TempDir& dir, std::initializer_list<const char*> maps) {
  for (const char* folder : {"a", "b"})
    std::filesystem::create_directory(testutil::FsPath(dir / folder));
  for (const char* map : maps) tool::WriteMap(dir / map, mapgen::WorkedExample());
}

// Between the search of a folder and the conversion of its maps, the folder is renamed away and
// another put under its name: the run, waiting meanwhile for the lock of the next folder it
// searches (which another run holds), finds another folder there at the conversion. It names
// it and skips it, converting nothing in either; the other folder's maps convert.
TEST(WindowsToolTest, AFolderReplacedBetweenItsSearchAndItsConversionIsSkipped) {
  TempDir dir;
  WriteInFolders(dir, {"a/A.MAP", "b/B.MAP"});
  mapup6::FolderLock held;  // another run's
  ASSERT_EQ(mapup6::platLockFolder((dir / "b/").c_str(), false, held), mapup6::LockResult::kLocked);
  std::promise<void> waits;
  std::atomic<bool> told = false;
  testutil::RunOptions options;
  options.onOutput = [&](const std::string& out) {
    if (out.find("waiting for another mapup6 run in b\\") != std::string::npos &&
        !told.exchange(true))
      waits.set_value();
  };
  tool::Outcome r;
  std::thread run([&] {
    r = tool::Run(dir.path(), {"a", "b"}, options);
    if (!told.exchange(true)) waits.set_value();
  });
  waits.get_future().wait();
  std::filesystem::rename(testutil::FsPath(dir / "a"), testutil::FsPath(dir / "old"));
  std::filesystem::create_directory(testutil::FsPath(dir / "a"));
  tool::WriteMap(dir / "a/A.MAP", mapgen::WorkedExample());
  mapup6::platUnlockFolder(held);
  run.join();
  EXPECT_EQ(r.out,
            "waiting for another mapup6 run in b\\\n"
            "a\\ changed while it was searched (another folder is under its name now): skipped\n"
            "b\\B.MAP => b\\B.MAP OK.\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(IsVersion6(dir / "a/A.MAP"));
  EXPECT_FALSE(IsVersion6(dir / "old/A.MAP"));
  EXPECT_TRUE(IsVersion6(dir / "b/B.MAP"));
}

// A folder typed in quotes with its last separator, `mapup6 "C:\My Maps\"`, reaches the tool as
// `C:\My Maps"`: the runtime reads the backslash before the quote as a quote. The tool takes it
// for the folder typed, as the command line gives it.
TEST(WindowsToolTest, AQuotedFolderEndingInItsSeparatorIsThatFolder) {
  TempDir dir;
  std::string absolute = dir.path();
  std::replace(absolute.begin(), absolute.end(), '/', '\\');
  const struct {
    std::string typed;
    std::string out;
  } cases[] = {
      {"\"My Maps\\\"", "My Maps\\A.MAP => My Maps\\A.MAP OK.\n"},
      {"\"" + absolute + "\\My Maps\\\"",
       absolute + "\\My Maps\\A.MAP => " + absolute + "\\My Maps\\A.MAP OK.\n"},
      {"\"No Maps\\\"", "No Maps\\*.MAP not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    for (const char* folder : {"My Maps", "No Maps"})
      std::filesystem::create_directories(testutil::FsPath(dir / folder));
    tool::WriteMap(dir / "My Maps/A.MAP", mapgen::WorkedExample());
    testutil::RunOptions options;
    options.typedArguments = c.typed;
    const tool::Outcome r = tool::Run(dir.path(), {}, options);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, 0);
    std::filesystem::remove(testutil::FsPath(dir / "My Maps/A.MA5"));
  }
}

// --- Folders side by side -------------------------------------------------------------------

// Folders below two arguments, with a map whose error -k goes past and a file that is no map:
// enough folders that several runs do them at once.
void WriteFolders(const TempDir& dir) {
  for (const char* folder : {"top/sub1/deep", "top/sub2", "other"})
    std::filesystem::create_directories(testutil::FsPath(dir / folder));
  for (const char* map : {"top/A.MAP", "top/sub1/B.MAP", "top/sub1/C.MAP", "top/sub1/deep/D.MAP",
                          "top/sub2/E.MAP", "other/F.MAP"})
    tool::WriteMap(dir / map, mapgen::WorkedExample());
  testutil::Bytes cut = mapgen::WorkedExample().Image();
  cut.resize(cut.size() / 2);
  testutil::WriteBytes(dir / "top/sub2/CUT.MAP", cut);
  testutil::WriteBytes(dir / "top/sub1/NOTES.MAP", {'n', 'o', 't', 'e', 's'});
}

// Each folder done by a run of its own prints, byte for byte, what one run doing them all
// prints, in the same order: lines, errors, the summary, the records; and leaves the same.
TEST(WindowsToolTest, FoldersSideBySidePrintWhatOneRunPrints) {
  const std::vector<std::string> cases[] = {
      {"/r", "/k", "top", "other"},
      {"--porcelain", "/r", "/k", "top", "other"},
      {"--porcelain", "/z", "/r", "/k", "top", "other"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    TempDir one, sideBySide;
    WriteFolders(one);
    WriteFolders(sideBySide);
    std::vector<std::string> alone = {MAPUP6_BIN, "/j", "1"}, atOnce = {MAPUP6_BIN, "/j", "4"};
    alone.insert(alone.end(), args.begin(), args.end());
    atOnce.insert(atOnce.end(), args.begin(), args.end());
    const testutil::RunResult a = testutil::Run(alone, tool::In(one.path()));
    const testutil::RunResult b = testutil::Run(atOnce, tool::In(sideBySide.path()));
    EXPECT_NE(a.out.find("F.MAP"), std::string::npos) << a.out;
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.err, a.err);
    EXPECT_EQ(b.exitCode, a.exitCode);
    EXPECT_EQ(testutil::Snapshot(sideBySide.path()), testutil::Snapshot(one.path()));
    EXPECT_TRUE(IsVersion6(sideBySide / "top/sub1/deep/D.MAP"));
  }
}

// The -j number is refused unless it is one from 1 to 64, before anything is done; a -j with
// no number is found once the arguments are read, after the banner.
TEST(WindowsToolTest, AJobsNumberOutsideItsRangeIsRefused) {
  const std::string range = "/j takes how many folders to do at once, from 1 to 64: ";
  const struct {
    std::vector<std::string> args;
    std::string out;
    bool afterBanner;
  } cases[] = {
      {{"/j", "0", "a"}, range + "0\n", false},
      {{"/j", "x", "a"}, range + "x\n", false},
      {{"/j", "65", "a"}, range + "65\n", false},
      {{"--jobs", "4x", "a"}, range + "4x\n", false},
      {{"a", "/j"}, "/j takes how many folders to do at once: /j 4\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    TempDir dir;
    std::filesystem::create_directory(testutil::FsPath(dir / "a"));
    tool::WriteMap(dir / "a/A.MAP", mapgen::WorkedExample());
    std::vector<std::string> argv = {MAPUP6_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testutil::RunResult r = testutil::Run(argv, tool::In(dir.path()));
    EXPECT_EQ(c.afterBanner ? tool::WithoutBanner(r).out : r.out, c.out);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(IsVersion6(dir / "a/A.MAP"));
  }
}

// mapup6 started by the test itself, with pipes the test holds: standard input, standard output
// (a pipe that holds no line, so that a line written waits for the test to read it), standard
// error, and a side run's report.
class ByHand {
 public:
  // The report handle a side run is given: its pipe's, or a wrong one; kNone: not a side run.
  enum class Report { kNone, kItsPipe, kItsStandardError, kNoHandle, kNoNumber };

  ByHand(const std::string& dir, const std::wstring& arguments, Report given) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    for (HANDLE* ends : {input_, report_, error_})
      CreatePipe(&ends[0], &ends[1], &inherit, 1 << 16);
    CreatePipe(&output_[0], &output_[1], &inherit, 1);
    for (HANDLE ours : {input_[1], output_[0], report_[0], error_[0]})
      SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    // Inherited handles keep their numbers: the child's standard error is error_[1]'s.
    const auto number = [](HANDLE h) {
      return std::to_wstring(reinterpret_cast<std::uintptr_t>(h));
    };
    const std::wstring report = given == Report::kItsPipe            ? number(report_[1])
                                : given == Report::kItsStandardError ? number(error_[1])
                                : given == Report::kNoHandle         ? L"123456789"
                                                                     : L"x";
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::filesystem::path program =
        std::filesystem::path(std::wstring(self, n)).parent_path() / MAPUP6_BIN;
    std::wstring command = L"\"" + program.wstring() + L"\" ";
    if (given != Report::kNone) command += L"--side-run " + report + L" ";
    command += arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_[0];
    startup.hStdOutput = output_[1];
    startup.hStdError = error_[1];
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                              testutil::FsPath(dir).c_str(), &startup, &child_) != 0;
    for (HANDLE* theirs : {&input_[0], &output_[1], &report_[1], &error_[1]}) Close(*theirs);
  }
  ~ByHand() {
    CloseInput();
    for (HANDLE* ours : {&output_[0], &report_[0], &error_[0]}) Close(*ours);
    if (!started_) return;
    WaitForSingleObject(child_.hProcess, INFINITE);
    CloseHandle(child_.hProcess);
    CloseHandle(child_.hThread);
  }
  ByHand(const ByHand&) = delete;
  ByHand& operator=(const ByHand&) = delete;

  bool started() const { return started_; }

  // Gives it its queue: each folder as typed with its names, as a starter queued them, the
  // folder not yet known (the side run finds it).
  void GiveQueue(const std::vector<std::pair<std::string, std::vector<std::string>>>& folders) {
    std::string queue;
    for (const auto& [folder, names] : folders) {
      queue += '\0' + folder + '\0' + '\0';
      queue.append(sizeof(mapup6::FolderId), '\0');
      for (const std::string& name : names) queue += name + '\0';
    }
    const std::uint64_t size = queue.size();
    const std::string bytes =
        std::string(reinterpret_cast<const char*>(&size), sizeof size) + queue;
    DWORD put = 0;
    WriteFile(input_[1], bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  }

  // Its request to stop, as its starter asks.
  void CloseInput() { Close(input_[1]); }

  // Its output until it holds `text`, or to its end.
  std::string ReadOutput(const std::string& until = {}) {
    while (until.empty() || out_.find(until) == std::string::npos)
      if (!ReadSome(output_[0], out_)) break;
    return out_;
  }

  std::string ReadReport() { return ReadAll(report_[0]); }
  std::string ReadErrors() { return ReadAll(error_[0]); }

  DWORD Wait() const {
    WaitForSingleObject(child_.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child_.hProcess, &code);
    return code;
  }

 private:
  static void Close(HANDLE& h) {
    if (h != nullptr) CloseHandle(h);
    h = nullptr;
  }
  static bool ReadSome(HANDLE from, std::string& to) {
    char piece[4096];
    DWORD got = 0;
    if (ReadFile(from, piece, sizeof piece, &got, nullptr) == 0 || got == 0) return false;
    to.append(piece, got);
    return true;
  }
  static std::string ReadAll(HANDLE from) {
    std::string all;
    while (ReadSome(from, all)) {
    }
    return all;
  }

  HANDLE input_[2] = {}, output_[2] = {}, report_[2] = {}, error_[2] = {};  // read, write end
  PROCESS_INFORMATION child_ = {};
  bool started_ = false;
  std::string out_;
};

// While the run's first folder waits for the test to read its lines, the folder after it is done
// meanwhile by a run of its own; the first folder's lines still come first, each line ended
// once. (One run would wait there before the second folder.)
TEST(WindowsToolTest, AFolderWhoseLinesWaitHoldsBackNoOtherFolder) {
  TempDir dir;
  WriteInFolders(dir, {"a/A.MAP", "b/B.MAP"});
  ByHand run(dir.path(), L"/j 2 a b", ByHand::Report::kNone);
  ASSERT_TRUE(run.started());
  run.ReadOutput("\r\n");  // the banner: the run goes on to its folders
  while (!testutil::Exists(dir / "b/B.MA5") || !testutil::Exists(dir / "b/B.MAP"))
    Sleep(1);  // only looks: what it sees decides, not how long it took
  const std::string out = run.ReadOutput();
  EXPECT_EQ(out.substr(out.find("\r\n") + 2),
            "a\\A.MAP => a\\A.MAP OK.\r\n"
            "b\\B.MAP => b\\B.MAP OK.\r\n");
  EXPECT_EQ(run.Wait(), 0u);
  EXPECT_TRUE(IsVersion6(dir / "a/A.MAP"));
  EXPECT_TRUE(IsVersion6(dir / "b/B.MAP"));
}

// How a side run's report says it ended, in its first byte.
constexpr char kEndedDone = 0, kEndedInterrupted = 2;

// The exit status of a process that Ctrl-C ends.
constexpr DWORD kControlCExit = 0xC000013A;

// A side run takes the end of its input as a request to stop, and only that: with its input
// open it does its whole queue and reports so; asked before its first map, it ends at that safe
// point with its report, every map as it was; asked while it waits for a folder's lock, it ends
// at once, as a request to stop in that wait ends any run, leaving what it did. Its starter
// reads no report then: the lines tell.
TEST(WindowsToolTest, ASideRunWhoseInputEndsStopsAtASafePoint) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> queue = {
      {"a\\", {"A1.MAP", "A2.MAP"}}, {"b\\", {"B1.MAP"}}};
  const auto writeMaps = [](const TempDir& dir) {
    WriteInFolders(dir, {"a/A1.MAP", "a/A2.MAP", "b/B1.MAP"});
  };
  {
    SCOPED_TRACE("never asked");
    TempDir dir;
    writeMaps(dir);
    ByHand run(dir.path(), L"a b", ByHand::Report::kItsPipe);
    ASSERT_TRUE(run.started());
    run.GiveQueue(queue);
    EXPECT_EQ(run.ReadOutput(),
              "a\\A1.MAP => a\\A1.MAP OK.\n"
              "a\\A2.MAP => a\\A2.MAP OK.\n"
              "b\\B1.MAP => b\\B1.MAP OK.\n");
    const std::string report = run.ReadReport();
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report[0], kEndedDone);
    EXPECT_EQ(run.Wait(), 0u);
    EXPECT_TRUE(IsVersion6(dir / "b/B1.MAP"));
  }
  TempDir dir;
  writeMaps(dir);
  {
    SCOPED_TRACE("before its first map");
    const auto before = testutil::Snapshot(dir.path());
    ByHand run(dir.path(), L"a b", ByHand::Report::kItsPipe);
    ASSERT_TRUE(run.started());
    run.GiveQueue(queue);
    run.CloseInput();
    EXPECT_EQ(run.ReadOutput(), "");
    const std::string report = run.ReadReport();
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report[0], kEndedInterrupted);
    EXPECT_EQ(run.Wait(), 1u);
    EXPECT_EQ(testutil::Snapshot(dir.path()), before);
  }
  {
    SCOPED_TRACE("waiting for a lock");
    mapup6::FolderLock held;  // another run's
    ASSERT_EQ(mapup6::platLockFolder((dir / "b/").c_str(), false, held),
              mapup6::LockResult::kLocked);
    ByHand run(dir.path(), L"a b", ByHand::Report::kItsPipe);
    run.GiveQueue(queue);
    const std::string waits = "waiting for another mapup6 run in b\\\n";
    ASSERT_NE(run.ReadOutput(waits).find(waits), std::string::npos);
    run.CloseInput();
    EXPECT_EQ(run.ReadOutput(),
              "a\\A1.MAP => a\\A1.MAP OK.\n"
              "a\\A2.MAP => a\\A2.MAP OK.\n" +
                  waits);
    EXPECT_EQ(run.ReadReport(), "");
    EXPECT_EQ(run.Wait(), kControlCExit);
    mapup6::platUnlockFolder(held);
    EXPECT_TRUE(IsVersion6(dir / "a/A2.MAP"));
    EXPECT_FALSE(IsVersion6(dir / "b/B1.MAP"));
    EXPECT_FALSE(testutil::Exists(dir / "b/B1.MA5"));
  }
}

// A report handle that is no pipe of the side run's, standard error's among them, or no handle
// at all, is never written: its maps are done all the same, and only their lines are printed.
TEST(WindowsToolTest, ASideRunGivenAWrongReportHandleWritesNoReport) {
  const struct {
    ByHand::Report given;
    const char* name;
  } cases[] = {
      {ByHand::Report::kItsStandardError, "its standard error's"},
      {ByHand::Report::kNoHandle, "no handle"},
      {ByHand::Report::kNoNumber, "no number"},
  };
  for (const auto& [given, name] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    WriteInFolders(dir, {"a/A1.MAP"});
    ByHand run(dir.path(), L"a", given);
    ASSERT_TRUE(run.started());
    run.GiveQueue({{"a\\", {"A1.MAP"}}});
    EXPECT_EQ(run.ReadOutput(), "a\\A1.MAP => a\\A1.MAP OK.\n");
    EXPECT_EQ(run.ReadErrors(), "");
    EXPECT_EQ(run.Wait(), 0u);
    EXPECT_TRUE(IsVersion6(dir / "a/A1.MAP"));
  }
}

}  // namespace
