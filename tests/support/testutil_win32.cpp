// testutil_win32.cpp - scratch folders and child processes for the tests, on Windows.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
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
      path_ = candidate.generic_string();
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

namespace {

// One argument quoted for the command line, so that the child's runtime splits it back out
// as it was: backslashes are doubled only before a quote.
std::string Quote(const std::string& arg) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out.append(1, '"');
  return out;
}

// The environment block for the child: this process's variables with `changes` made.
std::string EnvironmentBlock(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> vars;
  char* block = GetEnvironmentStringsA();
  for (const char* p = block; *p != '\0'; p += std::strlen(p) + 1) {
    const char* eq = std::strchr(p + 1, '=');  // "=C:" style entries start with '='
    if (eq != nullptr) vars[std::string(p, eq)] = eq + 1;
  }
  FreeEnvironmentStringsA(block);
  for (const auto& [name, value] : changes) {
    if (value)
      vars[name] = *value;
    else
      vars.erase(name);
  }
  std::string out;
  for (const auto& [name, value] : vars) {
    out.append(name).append(1, '=').append(value).append(1, '\0');
  }
  out.append(1, '\0');
  return out;
}

// A bare file name is a program built beside the running one.
std::string ProgramPath(const std::string& program) {
  if (program.find_first_of("\\/:") != std::string::npos) return program;
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  return (fs::path(std::string(self, n)).parent_path() / program).string();
}

// Reads a pipe to its end. The child's runtime writes text with CR LF line ends, as consoles
// here expect; the tests compare lines, so they get LF.
void ReadAll(HANDLE pipe, std::string& sink) {
  char buf[4096];
  DWORD n = 0;
  std::string raw;
  while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) raw.append(buf, n);
  CloseHandle(pipe);
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) sink += raw[i];
}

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

  std::string command = Quote(ProgramPath(argv[0]));
  for (std::size_t i = 1; i < argv.size(); ++i) command.append(1, ' ').append(Quote(argv[i]));
  std::string environment = EnvironmentBlock(options.env);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION child = {};
  std::fflush(nullptr);
  const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                      environment.data(), options.cwd.c_str(), &startup, &child);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  CloseHandle(nul);
  RunResult result;
  if (!started) {
    if (outRead != nullptr) CloseHandle(outRead);
    CloseHandle(errRead);
    result.exitCode = 127;
    return result;
  }
  std::thread errReader(ReadAll, errRead, std::ref(result.err));
  std::thread outReader;
  if (outRead != nullptr) outReader = std::thread(ReadAll, outRead, std::ref(result.out));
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

}  // namespace testutil
