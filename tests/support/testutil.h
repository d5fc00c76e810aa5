// testutil.h - scratch folders, whole-file reads and child processes for the tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testutil {

using Bytes = std::vector<std::uint8_t>;

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
bool Exists(const std::string& path);

/// Every ordinary file below `dir` by relative name, with its bytes.
std::map<std::string, Bytes> Snapshot(const std::string& dir);

struct RunResult {
  int exitCode = -1;  // the exit status, or 128 + signal
  std::string out;    // standard output
  std::string err;    // standard error
};

struct RunOptions {
  std::string cwd = ".";
  std::map<std::string, std::optional<std::string>> env;  // nullopt unsets
  std::optional<std::uint64_t> fileSizeLimit;             // RLIMIT_FSIZE, SIGXFSZ ignored
  std::optional<std::uint64_t> addressSpaceLimit;         // RLIMIT_AS, in bytes
  std::optional<uid_t> user;                              // run as this user (and group)
  std::optional<std::chrono::microseconds> killAfter;     // SIGKILL once this has passed
};

/// Runs `argv` (argv[0] a path) and waits for it.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace testutil
