// testutil_win32.cpp - scratch folders and child processes for the tests, on Windows.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "testutil.h"

namespace fs = std::filesystem;

namespace testutil {

TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("mapup6-test-" + std::to_string(random()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = ToolPath(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

namespace {

// The tests' texts are UTF-8; the Win32 calls take UTF-16.
std::wstring Wide(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// One argument quoted for the command line, so that the child's runtime splits it back out
// as it was: backslashes are doubled only before a quote.
std::wstring Quote(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  out.append(1, L'"');
  return out;
}

// The environment block for the child: this process's variables with `changes` made.
std::wstring EnvironmentBlock(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::wstring, std::wstring> vars;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
    const wchar_t* eq = std::wcschr(p + 1, L'=');  // "=C:" style entries start with '='
    if (eq != nullptr) vars[std::wstring(p, eq)] = eq + 1;
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : changes) {
    if (value)
      vars[Wide(name)] = Wide(*value);
    else
      vars.erase(Wide(name));
  }
  std::wstring out;
  for (const auto& [name, value] : vars) {
    out.append(name).append(1, L'=').append(value).append(1, L'\0');
  }
  out.append(1, L'\0');
  return out;
}

// A bare file name is a program built beside the running one.
std::wstring ProgramPath(const std::string& program) {
  if (program.find_first_of("\\/:") != std::string::npos) return Wide(program);
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (fs::path(std::wstring(self, n)).parent_path() / Wide(program)).wstring();
}

// Reads a pipe to its end. The child's runtime writes text with CR LF line ends, as consoles
// here expect; the tests compare lines, so they get LF.
void ReadAll(HANDLE pipe, std::string& sink,
             const std::function<void(const std::string&)>& onOutput = {}) {
  char buf[4096];
  DWORD n = 0;
  std::string raw;
  while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
    raw.append(buf, n);
    if (onOutput) onOutput(raw);
  }
  CloseHandle(pipe);
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) sink += raw[i];
}

// How often a start that failed before the child ran is made again.
constexpr int kStartTries = 5;

}  // namespace

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  if (options.fileSizeLimit || options.addressSpaceLimit || options.user)
    throw std::runtime_error("limits and users are for POSIX hosts");
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherit, 0))
    throw std::runtime_error("CreatePipe failed");
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  if (options.outputReaderGone) {
    CloseHandle(outRead);
    outRead = nullptr;
  }
  HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);

  // Wide throughout, so that every name reaches the child as it is.
  std::wstring command = Quote(ProgramPath(argv[0]));
  for (std::size_t i = 1; i < argv.size(); ++i)
    command.append(1, L' ').append(Quote(Wide(argv[i])));
  if (options.typedArguments) command.append(1, L' ').append(Wide(*options.typedArguments));
  std::wstring environment = EnvironmentBlock(options.env);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION child = {};
  std::fflush(nullptr);
  // Under Wine on a busy machine a start now and then fails inside the loader, before the
  // child runs any of its own code (ERROR_INTERNAL_ERROR): such a start is simply made again.
  BOOL started = FALSE;
  DWORD startError = ERROR_INTERNAL_ERROR;
  for (int tries = 0; !started && startError == ERROR_INTERNAL_ERROR && tries < kStartTries;
       ++tries) {
    started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       environment.data(), Wide(options.cwd).c_str(), &startup, &child);
    startError = started ? ERROR_SUCCESS : GetLastError();
  }
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  CloseHandle(nul);
  RunResult result;
  if (!started) {
    if (outRead != nullptr) CloseHandle(outRead);
    CloseHandle(errRead);
    result.exitCode = 127;
    result.err = "cannot start the program: error " + std::to_string(startError);
    return result;
  }
  std::thread errReader([errRead, &result] { ReadAll(errRead, result.err); });
  std::thread outReader;
  if (outRead != nullptr)
    outReader = std::thread(ReadAll, outRead, std::ref(result.out), std::cref(options.onOutput));
  DWORD wait = INFINITE;
  if (options.killAfter)
    wait = static_cast<DWORD>(
        std::chrono::ceil<std::chrono::milliseconds>(*options.killAfter).count());
  if (WaitForSingleObject(child.hProcess, wait) == WAIT_TIMEOUT)
    TerminateProcess(child.hProcess, kKilledExitCode);
  WaitForSingleObject(child.hProcess, INFINITE);
  if (outReader.joinable()) outReader.join();
  errReader.join();
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  result.exitCode = static_cast<int>(code);
  return result;
}

namespace {

bool IsReparsePoint(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool Listed(const fs::path& path) {
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW(path.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

// Starts `command` in `cwd` and waits until `done` says it is done. A program of Wine's host
// gives Wine no handle to wait on: its result is waited for instead, for ten seconds at most.
bool RunUntil(std::wstring command, const fs::path& cwd, const std::function<bool()>& done) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     cwd.wstring().c_str(), &startup, &child) == 0)
    return false;
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  for (int tries = 0; tries < 1000 && !done(); ++tries) Sleep(10);
  return done();
}

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

FolderLink::FolderLink(const std::string& folder, const std::string& link,
                       const std::string& target)
    : folder_(folder), link_(link) {
  const fs::path where = FsPath(folder);
  const fs::path path = (where / FsPath(link)).make_preferred();
  const auto made = [&path] { return IsReparsePoint(path); };
  if (UnderWine()) {
    made_ = RunUntil(L"\"Z:\\bin\\ln\" -s " + Quote(Wide(target)) + L" " + Quote(Wide(link)), where,
                     made);
  } else {
    const fs::path to = (where / FsPath(target)).make_preferred().lexically_normal();
    made_ = RunUntil(L"cmd /c mklink /J " + Quote(path.wstring()) + L" " + Quote(to.wstring()),
                     where, made);
  }
}

FolderLink::~FolderLink() {
  const fs::path where = FsPath(folder_);
  const fs::path path = (where / FsPath(link_)).make_preferred();
  if (!Listed(path)) return;
  if (UnderWine()) {
    RunUntil(L"\"Z:\\bin\\rm\" " + Quote(Wide(link_)), where, [&path] { return !Listed(path); });
  } else {
    RemoveDirectoryW(path.c_str());  // a junction goes as a folder does, its target staying
  }
}

}  // namespace testutil
