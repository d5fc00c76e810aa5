// testutil.h - scratch folders, whole-file reads and child processes for the tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

/// The file system's path for a path in the tool's form (UTF-8 on Windows, bytes elsewhere),
/// and back, with "/" between folders.
std::filesystem::path FsPath(const std::string& path);
std::string ToolPath(const std::filesystem::path& path);

Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
bool Exists(const std::string& path);

/// Every ordinary file below `dir` by relative name, with its bytes.
std::map<std::string, Bytes> Snapshot(const std::string& dir);

/// The exit code of a child that Run killed, as a shell shows SIGKILL (128 + 9).
inline constexpr int kKilledExitCode = 137;

struct RunResult {
  int exitCode = -1;  // the exit status, or 128 + signal
  std::string out;    // standard output
  std::string err;    // standard error
};

struct RunOptions {
  std::string cwd = ".";
  std::map<std::string, std::optional<std::string>> env;  // nullopt unsets
  std::optional<std::chrono::microseconds> killAfter;     // killed once this has passed
  bool outputReaderGone = false;  // standard output a pipe whose reader has gone before the start
  // POSIX hosts only; Run throws on other hosts when one is set.
  std::optional<std::uint64_t> fileSizeLimit;      // RLIMIT_FSIZE, SIGXFSZ ignored
  std::optional<std::uint64_t> addressSpaceLimit;  // RLIMIT_AS, in bytes
  std::optional<unsigned> user;                    // run as this user (and its group)
  // Windows only: the command line after the program's name exactly as given, in place of
  // argv's arguments quoted, as a user types it.
  std::optional<std::string> typedArguments;
  // Told of standard output so far each time more of it comes, from another thread: for a
  // test that acts at a moment the child's output shows.
  std::function<void(const std::string& out)> onOutput;
};

/// Readies `options` to run `program` as a user whom file permissions refuse: as nobody when
/// the tests run as root (root is refused nothing), from a copy of `program` in `bin` that
/// nobody can reach, which it returns; else as the test's own user, returning `program`.
/// POSIX hosts only.
std::string RunUnprivileged(const std::string& program, const TempDir& bin, RunOptions& options);

/// A link to a folder, `link` in the folder `folder`, to the folder `target` (both relative to
/// `folder`, "/" between folders), of the kind the host lets any user make: a junction on
/// Windows, a symbolic link of Wine's host under Wine, which makes no junctions and shows such
/// a link as a reparse point. Removed with the object, before the folder is: Wine removes
/// the folder a link of its host's leads to instead, and cannot remove the link. Windows only.
class FolderLink {
 public:
  FolderLink(const std::string& folder, const std::string& link, const std::string& target);
  ~FolderLink();
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;
  /// False when no link could be made here.
  bool made() const { return made_; }

 private:
  std::string folder_, link_;
  bool made_;
};

/// Runs `argv` and waits for it. argv[0] is a path; on Windows a bare file name is looked
/// up beside the running test program.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace testutil
