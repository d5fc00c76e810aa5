// The tool in a console window of its own, as a double click or a drop starts it: it waits for
// Enter before the window closes, and only there; and the window's events (Ctrl-C, Ctrl-Break,
// the window closed) reach it. This program makes each window, leaves it before the tool starts
// so that the tool is alone on it, and keeps the handles with which it reads the screen and
// types. Consoles need a display to have windows: the suite runs this under one (xvfb-run).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"
#include "support/tool.h"

namespace {

using testutil::TempDir;

const std::wstring kPrompt = L"Press Enter to close this window.";
constexpr DWORD kControlCExit = 0xC000013A;

std::wstring Wide(const std::string& text) {
  return testutil::FsPath(text).wstring();
}

std::wstring ToolCommand(const std::vector<std::string>& args) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::filesystem::path tool =
      std::filesystem::path(std::wstring(self, n)).parent_path() / MAPUP6_BIN;
  std::wstring command = L"\"" + tool.wstring() + L"\"";
  for (const std::string& arg : args) command += L" \"" + Wide(arg) + L"\"";
  return command;
}

// This program's own answer to the events it sends while it looks on: it goes on.
BOOL WINAPI KeepRunning(DWORD) {
  return TRUE;
}

// A new console window with one program started alone on it.
class ConsoleWindow {
 public:
  // Starts `command` in `dir`; its standard output is `output` when given, else the window.
  ConsoleWindow(const std::wstring& command, const std::string& dir, HANDLE output = nullptr) {
    FreeConsole();
    if (AllocConsole() == 0) return;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    const auto open = [&](const wchar_t* name) {
      return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherit, OPEN_EXISTING, 0, nullptr);
    };
    in_ = open(L"CONIN$");
    screen_ = open(L"CONOUT$");
    window_ = GetConsoleWindow();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_;
    startup.hStdOutput = output != nullptr ? output : screen_;
    startup.hStdError = screen_;
    // Inherited only now: the console's own process, started above, must not keep the
    // output's pipe open.
    if (output != nullptr) SetHandleInformation(output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    std::wstring line = command;
    // Held until this program has left the console: the tool must find itself alone there.
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                              nullptr, Wide(dir).c_str(), &startup, &child_) != 0;
    FreeConsole();
    if (started_) ResumeThread(child_.hThread);
  }
  ~ConsoleWindow() {
    if (started_) {
      TerminateProcess(child_.hProcess, 1);  // only a test that failed leaves it running
      CloseHandle(child_.hProcess);
      CloseHandle(child_.hThread);
    }
    CloseHandle(in_);
    CloseHandle(screen_);
  }
  ConsoleWindow(const ConsoleWindow&) = delete;
  ConsoleWindow& operator=(const ConsoleWindow&) = delete;

  // False where consoles get no window (no display): nothing can be seen or typed there.
  bool Drawn() const {
    CONSOLE_SCREEN_BUFFER_INFO info;
    return started_ && window_ != nullptr && GetConsoleScreenBufferInfo(screen_, &info) != 0;
  }

  // The text on the screen, a line a row, without the blanks that end each row.
  std::wstring Screen() const {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(screen_, &info) == 0) return L"";
    std::wstring text;
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
      DWORD got = 0;
      ReadConsoleOutputCharacterW(screen_, row.data(), static_cast<DWORD>(row.size()), {0, y},
                                  &got);
      const std::wstring shown = row.substr(0, row.find_last_not_of(L' ') + 1);
      text += shown + L"\n";
    }
    while (text.ends_with(L"\n\n")) text.pop_back();  // the cursor's row may be blank
    return text;
  }

  // Looks at the screen until `shown` holds, or the program ends first (false). The waits on
  // the program between two looks only space them out: nothing depends on their length.
  bool ShowsBeforeItEnds(const std::function<bool(const std::wstring&)>& shown) const {
    for (;;) {
      const bool ended = WaitForSingleObject(child_.hProcess, 20) == WAIT_OBJECT_0;
      if (shown(Screen())) return true;
      if (ended) return false;
    }
  }
  bool ShowsBeforeItEnds(const std::wstring& text) const {
    return ShowsBeforeItEnds([&](const std::wstring& s) { return s.find(text) != s.npos; });
  }

  // Types a key: `character` with the key `key` and the modifiers `modifiers` held.
  void Type(wchar_t character, WORD key, DWORD modifiers = 0) const {
    INPUT_RECORD keys[2] = {};
    for (int i = 0; i < 2; ++i) {
      KEY_EVENT_RECORD& event = keys[i].Event.KeyEvent;
      keys[i].EventType = KEY_EVENT;
      event.bKeyDown = i == 0;
      event.wRepeatCount = 1;
      event.wVirtualKeyCode = key;
      event.uChar.UnicodeChar = character;
      event.dwControlKeyState = modifiers;
    }
    DWORD written = 0;
    WriteConsoleInputW(in_, keys, 2, &written);
  }
  void PressEnter() const { Type(L'\r', VK_RETURN); }

  // Sends Ctrl-C to the console as another program on it does, from inside it for a moment.
  void SendControlC() const {
    if (AttachConsole(child_.dwProcessId) == 0) return;
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    FreeConsole();
  }

  // The program's exit code, once it ends.
  DWORD Wait() const {
    WaitForSingleObject(child_.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child_.hProcess, &code);
    return code;
  }

  bool Running() const { return WaitForSingleObject(child_.hProcess, 0) == WAIT_TIMEOUT; }

 private:
  HANDLE in_ = INVALID_HANDLE_VALUE;
  HANDLE screen_ = INVALID_HANDLE_VALUE;
  HWND window_ = nullptr;
  PROCESS_INFORMATION child_ = {};
  bool started_ = false;
};

class ConsoleWindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { SetConsoleCtrlHandler(KeepRunning, TRUE); }
};

#define SKIP_WITHOUT_WINDOWS(window)                                    \
  if (!(window).Drawn()) {                                              \
    GTEST_SKIP() << "consoles get no window here: run under a display"; \
  }

bool EndsWith(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A double click (no arguments), a drop of maps, a drop of a map another program holds: the
// last lines stay until Enter, and the exit code is the run's.
TEST_F(ConsoleWindowTest, AToolAloneOnItsWindowWaitsForEnterAndKeepsItsExitCode) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::wstring lastLines;  // above the prompt
    DWORD exitCode;
  } cases[] = {
      {"double click",
       {},
       L"  /j, --jobs N       do up to N folders at once (default: the cores, up to 8)\n"
       L"Drop maps, or a folder of maps, onto mapup6.exe to convert them.\n",
       0},
      {"maps dropped", {"@E1.MAP", "@E2.MAP"}, L"E2.MAP OK.\n", 0},
      {"a map in use", {"@E1.MAP"}, L"in use by another program\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
      tool::WriteMap(dir / arg.substr(1), mapgen::WorkedExample());
      args.push_back(dir.path() + "\\" + arg.substr(1));  // a drop gives full paths
    }
    const bool inUse = c.exitCode != 0;
    const HANDLE held = inUse ? CreateFileW(Wide(dir / "E1.MAP").c_str(), GENERIC_READ, 0, nullptr,
                                            OPEN_EXISTING, 0, nullptr)
                              : INVALID_HANDLE_VALUE;
    ConsoleWindow window(ToolCommand(args), dir.path());
    SKIP_WITHOUT_WINDOWS(window);
    ASSERT_TRUE(window.ShowsBeforeItEnds(kPrompt)) << "it closed without asking:\n"
                                                   << testing::PrintToString(window.Screen());
    const std::wstring screen = window.Screen();
    EXPECT_TRUE(EndsWith(screen, c.lastLines + kPrompt + L"\n")) << testing::PrintToString(screen);
    EXPECT_TRUE(window.Running());  // it waits for the key
    window.PressEnter();
    EXPECT_EQ(window.Wait(), c.exitCode);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    for (const std::string& arg : c.args) {
      const std::string backup = dir / (arg.substr(1, arg.size() - 5) + ".MA5");
      EXPECT_EQ(testutil::Exists(backup), !inUse) << backup;
    }
  }
}

// Enter pressed while the run is busy (here: while it waits for another run's folder, which
// this test holds) is not taken for the answer: the window still waits once the run is done.
TEST_F(ConsoleWindowTest, AKeyPressedDuringTheRunDoesNotCloseTheWindow) {
  TempDir dir;
  tool::WriteMap(dir / "E1.MAP", mapgen::WorkedExample());
  mapup6::FolderLock held;
  ASSERT_EQ(mapup6::platLockFolder((dir.path() + "\\").c_str(), false, held),
            mapup6::LockResult::kLocked);
  ConsoleWindow window(ToolCommand({"*.MAP"}), dir.path());
  SKIP_WITHOUT_WINDOWS(window);
  ASSERT_TRUE(window.ShowsBeforeItEnds(L"waiting for another mapup6 run in ."));
  window.PressEnter();
  mapup6::platUnlockFolder(held);
  ASSERT_TRUE(window.ShowsBeforeItEnds(kPrompt));
  EXPECT_TRUE(EndsWith(window.Screen(), L"E1.MAP => E1.MAP OK.\n" + kPrompt + L"\n"))
      << testing::PrintToString(window.Screen());
  EXPECT_TRUE(window.Running());
  window.PressEnter();
  EXPECT_EQ(window.Wait(), 0u);
}

// Started from a command prompt or a batch file, or with its output to a file or a pipe (a
// front end, `> log.txt`), the window is not the tool's alone, or no one reads it there; a
// quiet run is a script's: the run ends at once. Were it to wait, it would say so where its output
// goes.
TEST_F(ConsoleWindowTest, NeverWaitsWhereTheWindowIsNotItsOwnOrItsOutputGoesElsewhere) {
  enum class Start { kFromCmd, kFromBatchFile, kOutputToFile, kOutputToPipe, kQuiet };
  const struct {
    const char* name;
    Start start;
  } cases[] = {
      {"from cmd", Start::kFromCmd},
      {"from a batch file", Start::kFromBatchFile},
      {"output to a file", Start::kOutputToFile},
      {"output to a pipe", Start::kOutputToPipe},
      {"quiet, in a window of its own", Start::kQuiet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tool::WriteMap(dir / "E1.MAP", mapgen::WorkedExample());
    std::wstring command =
        ToolCommand(c.start == Start::kQuiet ? std::vector<std::string>{"/q", "E1.MAP"}
                                             : std::vector<std::string>{"E1.MAP"});
    HANDLE output = nullptr, pipeEnd = nullptr;
    switch (c.start) {
      case Start::kFromCmd:
        command = L"cmd /c \"" + command + L"\"";
        break;
      case Start::kFromBatchFile: {
        const std::string text = "@" + testutil::ToolPath(command) + "\r\n";
        testutil::WriteBytes(dir / "convert.bat", {text.begin(), text.end()});
        command = L"cmd /c convert.bat";
        break;
      }
      case Start::kOutputToFile:
        output = CreateFileW(Wide(dir / "log.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             CREATE_NEW, 0, nullptr);
        break;
      case Start::kOutputToPipe:
        CreatePipe(&pipeEnd, &output, nullptr, 0);
        break;
      case Start::kQuiet:
        break;
    }
    // What went to the file or the pipe so far; a wrong wait ends when it asks there.
    std::string out;
    const auto asksThere = [&] {
      if (c.start == Start::kOutputToFile) {
        const testutil::Bytes log = testutil::ReadBytes(dir / "log.txt");
        out.assign(log.begin(), log.end());
      }
      return out.find("Press Enter") != out.npos;
    };
    {
      ConsoleWindow window(command, dir.path(), output);
      if (output != nullptr) CloseHandle(output);
      SKIP_WITHOUT_WINDOWS(window);
      char buffer[4096];
      DWORD got = 0;
      while (pipeEnd != nullptr && !asksThere() &&
             ReadFile(pipeEnd, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0)
        out.append(buffer, got);
      const bool asked = window.ShowsBeforeItEnds(
          [&](const std::wstring& s) { return s.find(kPrompt) != s.npos || asksThere(); });
      if (asked) window.PressEnter();
      EXPECT_FALSE(asked) << testing::PrintToString(window.Screen()) << out;
      EXPECT_EQ(window.Wait(), 0u);
      if (pipeEnd != nullptr) CloseHandle(pipeEnd);
    }
    asksThere();
    const bool elsewhere = c.start == Start::kOutputToFile || c.start == Start::kOutputToPipe;
    EXPECT_EQ(out.find("E1.MAP => E1.MAP OK.\r\n") != out.npos, elsewhere) << out;
    EXPECT_TRUE(testutil::Exists(dir / "E1.MA5"));
  }
}

// Ctrl-C, as the key types it and as a program sends it, while the run waits for another run's
// folder (this test, holding its lock): the run ends at once with its last line and the exit
// code of Ctrl-C, and no map is touched. (This host's consoles send no Ctrl-Break, and end
// their programs without a word when the window is closed: those two are not tried here.)
TEST_F(ConsoleWindowTest, CtrlCEndsARunThatWaitsForItsFolder) {
  const struct {
    const char* name;
    bool typed;
  } cases[] = {{"typed", true}, {"sent", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tool::WriteMap(dir / "E1.MAP", mapgen::WorkedExample());
    const auto before = testutil::Snapshot(dir.path());
    mapup6::FolderLock held;
    ASSERT_EQ(mapup6::platLockFolder((dir.path() + "\\").c_str(), false, held),
              mapup6::LockResult::kLocked);
    ConsoleWindow window(ToolCommand({"*.MAP"}), dir.path());
    SKIP_WITHOUT_WINDOWS(window);
    ASSERT_TRUE(window.ShowsBeforeItEnds(L"waiting for another mapup6 run in ."))
        << testing::PrintToString(window.Screen());
    if (c.typed)
      window.Type(L'C' - L'@', 'C', LEFT_CTRL_PRESSED);
    else
      window.SendControlC();
    EXPECT_EQ(window.Wait(), kControlCExit);
    EXPECT_TRUE(EndsWith(window.Screen(),
                         L"Interrupted: the maps above are converted, the rest are as they were\n"))
        << testing::PrintToString(window.Screen());
    mapup6::platUnlockFolder(held);
    EXPECT_EQ(testutil::Snapshot(dir.path()), before);
  }
}

}  // namespace
