// faultyseam.h - the system-call seam under a test's control (POSIX hosts): every call
// counted, the Nth call of one kind failing once or from then on as a failing disk fails it,
// and file systems without a never-replacing rename or without hard links.
#pragma once

#include <algorithm>
#include <array>

#include "posix_calls.h"

namespace faultyseam {

/// Every call of the seam, in the order of PosixCalls.
enum Call : int {
  kOpen,
  kRead,
  kWrite,
  kClose,
  kFstat,
  kFstatat,
  kRenameat2,
  kLink,
  kRename,
  kUnlink,
  kFchmod,
  kFchown,
  kFsync,
  kSyncFileRange,
  kSyncfs,
  kListxattr,
  kGetxattr,
  kSetxattr,
  kFcntl,
  kOpendir,
  kReaddir,
  kClosedir,
  kSysinfo,
  kGetrlimit,
  kFlock,
  kPipe,
  kSpawn,
  kWaitpid,
  kKill,
  kPoll,
  kCallCount
};

// A call added to the table and not here leaves the table larger than the calls named.
static_assert(sizeof(mapup6::PosixCalls) == kCallCount * sizeof(mapup6::PosixCall<void()>),
              "every entry of PosixCalls has its Call");

/// Each call's name in the table, by Call.
inline constexpr std::array<const char*, kCallCount> kCallNames = {
    "openat",   "read",       "write",     "close",     "fstat",  "fstatat",     "renameat2",
    "linkat",   "renameat",   "unlinkat",  "fchmod",    "fchown", "fsync",       "sync_file_range",
    "syncfs",   "flistxattr", "fgetxattr", "fsetxattr", "fcntl",  "fdopendir",   "readdir",
    "closedir", "sysinfo",    "getrlimit", "flock",     "pipe2",  "posix_spawn", "waitpid",
    "kill",     "poll"};
static_assert(std::find(kCallNames.begin(), kCallNames.end(), nullptr) == kCallNames.end(),
              "every Call has its name");

/// What the file system lacks, answered as a file system that lacks it answers: renameat2
/// with EINVAL, and linkat with EPERM.
enum class FileSystem { kFull, kNoNoReplace, kNoLinks };

/// Which call fails, and when.
struct Plan {
  Call call = kCallCount;   // kCallCount: none
  int n = 0;                // its Nth call fails (1 = the first)
  bool persistent = false;  // and every one after it
  FileSystem fs = FileSystem::kFull;
  int error = 0;  // the failure's errno; 0: as a failing disk, ENOSPC for a write, else EIO
};

/// The seam that counts every call and fails them as the plan says, over the real calls. A
/// failed close or closedir releases its handle, as a real failure does.
extern const mapup6::PosixCalls kFaultyCalls;

/// Makes `plan` the plan and counts from zero again; the table in use stays as it is.
void Arm(const Plan& plan);
/// The calls of `call` made through kFaultyCalls since the plan was made.
int Count(Call call);
/// True when a call has failed as planned since then.
bool Injected();

/// While alive, the seam in use is kFaultyCalls under `plan`; then the real calls again.
class Faulty {
 public:
  explicit Faulty(const Plan& plan = {});
  ~Faulty();
  Faulty(const Faulty&) = delete;
  Faulty& operator=(const Faulty&) = delete;
};

}  // namespace faultyseam
