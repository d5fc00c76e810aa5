// faultyseam.cpp - the system-call seam under a test's control (POSIX hosts).
#include "support/faultyseam.h"

#include <cerrno>
#include <iterator>

namespace faultyseam {

using mapup6::kRealPosixCalls;
using mapup6::PosixCalls;

namespace {

// The state shared by every wrapper below: Arm sets it, Fail reads and updates it. It outlives a
// Faulty object, so a test can still ask Count and Injected once the real calls are back.
Plan plan;
// Calls of each kind since the last Arm, whether they failed or not, and also of the kinds the
// plan does not name.
int counts[kCallCount];
bool injected = false;

// Counts the call; true when it is to fail, with errno set as the plan says.
bool Fail(Call call) {
  // Counting comes before the test, so the first call is number 1. With n = 3, calls 1 and 2 pass
  // and 3 fails; call 4 passes again unless the plan is persistent, in which case it and all later
  // ones fail.
  const int c = ++counts[call];
  if (call != plan.call || c < plan.n || (c > plan.n && !plan.persistent)) return false;
  injected = true;
  // A plan with error 0 gets a default: a full disk for a write, an I/O error for anything else.
  errno = plan.error != 0 ? plan.error : call == kWrite ? ENOSPC : EIO;
  return true;
}

int FailWith(int error) {
  errno = error;
  return -1;
}

// Like most wrappers here, this one asks Fail first and skips the real call on an injected
// failure, so nothing is created or changed and errno stays as Fail set it.
int Open(int d, const char* p, int f, mode_t m) {
  return Fail(kOpen) ? -1 : kRealPosixCalls.openat(d, p, f, m);
}
ssize_t Read(int fd, void* b, size_t n) {
  return Fail(kRead) ? -1 : kRealPosixCalls.read(fd, b, n);
}
ssize_t Write(int fd, const void* b, size_t n) {
  return Fail(kWrite) ? -1 : kRealPosixCalls.write(fd, b, n);
}
int Close(int fd) {
  if (!Fail(kClose)) return kRealPosixCalls.close(fd);
  // Saved because the real close may overwrite errno before the caller sees the injected error.
  const int error = errno;
  kRealPosixCalls.close(fd);  // the handle is gone either way, as on a real failure
  return FailWith(error);
}
int Fstat(int fd, struct stat* st) {
  return Fail(kFstat) ? -1 : kRealPosixCalls.fstat(fd, st);
}
int Fstatat(int d, const char* name, struct stat* st, int flags) {
  return Fail(kFstatat) ? -1 : kRealPosixCalls.fstatat(d, name, st, flags);
}
int Renameat2(int d1, const char* a, int d2, const char* b, unsigned flags) {
  if (Fail(kRenameat2)) return -1;
  // Any file system but kFull refuses this call whatever its flags. The refusal is counted by Fail
  // above but does not set `injected`, as it belongs to the simulated file system and not to the
  // planned fault.
  if (plan.fs != FileSystem::kFull) return FailWith(EINVAL);
  return kRealPosixCalls.renameat2(d1, a, d2, b, flags);
}
int Link(int d1, const char* a, int d2, const char* b, int flags) {
  if (Fail(kLink)) return -1;
  // Only kNoLinks refuses links; the other kinds reach the real linkat.
  if (plan.fs == FileSystem::kNoLinks) return FailWith(EPERM);
  return kRealPosixCalls.linkat(d1, a, d2, b, flags);
}
int Rename(int d1, const char* a, int d2, const char* b) {
  return Fail(kRename) ? -1 : kRealPosixCalls.renameat(d1, a, d2, b);
}
int Unlink(int d, const char* p, int flags) {
  return Fail(kUnlink) ? -1 : kRealPosixCalls.unlinkat(d, p, flags);
}
int Fchmod(int fd, mode_t m) {
  return Fail(kFchmod) ? -1 : kRealPosixCalls.fchmod(fd, m);
}
int Fchown(int fd, uid_t u, gid_t g) {
  return Fail(kFchown) ? -1 : kRealPosixCalls.fchown(fd, u, g);
}
int Fsync(int fd) {
  return Fail(kFsync) ? -1 : kRealPosixCalls.fsync(fd);
}
int SyncFileRange(int fd, off64_t offset, off64_t size, unsigned flags) {
  return Fail(kSyncFileRange) ? -1 : kRealPosixCalls.sync_file_range(fd, offset, size, flags);
}
int Syncfs(int fd) {
  return Fail(kSyncfs) ? -1 : kRealPosixCalls.syncfs(fd);
}
ssize_t Listxattr(int fd, char* names, size_t n) {
  return Fail(kListxattr) ? -1 : kRealPosixCalls.flistxattr(fd, names, n);
}
ssize_t Getxattr(int fd, const char* name, void* v, size_t n) {
  return Fail(kGetxattr) ? -1 : kRealPosixCalls.fgetxattr(fd, name, v, n);
}
int Setxattr(int fd, const char* name, const void* v, size_t n, int flags) {
  return Fail(kSetxattr) ? -1 : kRealPosixCalls.fsetxattr(fd, name, v, n, flags);
}
int Fcntl(int fd, int command, int argument) {
  return Fail(kFcntl) ? -1 : kRealPosixCalls.fcntl(fd, command, argument);
}
DIR* Opendir(int fd) {
  return Fail(kOpendir) ? nullptr : kRealPosixCalls.fdopendir(fd);
}
dirent* Readdir(DIR* d) {
  // Null also means the end of the folder, so only the errno set by Fail tells a caller that this
  // is a failure.
  return Fail(kReaddir) ? nullptr : kRealPosixCalls.readdir(d);
}
int Closedir(DIR* d) {
  if (!Fail(kClosedir)) return kRealPosixCalls.closedir(d);
  const int error = errno;
  kRealPosixCalls.closedir(d);  // as for close
  return FailWith(error);
}
int Sysinfo(struct sysinfo* info) {
  return Fail(kSysinfo) ? -1 : kRealPosixCalls.sysinfo(info);
}
int Getrlimit(int resource, rlimit* limit) {
  return Fail(kGetrlimit) ? -1 : kRealPosixCalls.getrlimit(resource, limit);
}
int Flock(int fd, int operation) {
  return Fail(kFlock) ? -1 : kRealPosixCalls.flock(fd, operation);
}

int Pipe(int fds[2], int flags) {
  return Fail(kPipe) ? -1 : kRealPosixCalls.pipe2(fds, flags);
}
// posix_spawn answers with the error instead of setting errno.
int Spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
          const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  // The positive error number is the result itself; no child is started and `pid` is not written.
  if (Fail(kSpawn)) return errno;
  return kRealPosixCalls.posix_spawn(pid, path, actions, attributes, argv, envp);
}
pid_t Waitpid(pid_t pid, int* status, int options) {
  // An injected failure does not reap the child, which stays there for a later wait.
  return Fail(kWaitpid) ? -1 : kRealPosixCalls.waitpid(pid, status, options);
}
int Kill(pid_t pid, int signal) {
  return Fail(kKill) ? -1 : kRealPosixCalls.kill(pid, signal);
}

int Poll(pollfd* fds, nfds_t count, int timeout) {
  return Fail(kPoll) ? -1 : kRealPosixCalls.poll(fds, count, timeout);
}

}  // namespace

// Designated initialisers must keep the order in which PosixCalls declares its members.
const PosixCalls kFaultyCalls = {
    .openat = Open,
    .read = Read,
    .write = Write,
    .close = Close,
    .fstat = Fstat,
    .fstatat = Fstatat,
    .renameat2 = Renameat2,
    .linkat = Link,
    .renameat = Rename,
    .unlinkat = Unlink,
    .fchmod = Fchmod,
    .fchown = Fchown,
    .fsync = Fsync,
    .sync_file_range = SyncFileRange,
    .syncfs = Syncfs,
    .flistxattr = Listxattr,
    .fgetxattr = Getxattr,
    .fsetxattr = Setxattr,
    .fcntl = Fcntl,
    .fdopendir = Opendir,
    .readdir = Readdir,
    .closedir = Closedir,
    .sysinfo = Sysinfo,
    .getrlimit = Getrlimit,
    .flock = Flock,
    .pipe2 = Pipe,
    .posix_spawn = Spawn,
    .waitpid = Waitpid,
    .kill = Kill,
    .poll = Poll,
};

// Clearing the counts makes the plan's n relative to this moment, not to the start of the program.
void Arm(const Plan& p) {
  plan = p;
  std::fill(std::begin(counts), std::end(counts), 0);
  injected = false;
}

int Count(Call call) {
  return counts[call];
}

// False after a run means that the planned call was never reached, for example n = 5 where only
// four such calls were made.
bool Injected() {
  return injected;
}

Faulty::Faulty(const Plan& p) {
  // Armed before the table is switched, so the first call through it already meets the new plan.
  Arm(p);
  mapup6::posixCalls = kFaultyCalls;
}

Faulty::~Faulty() {
  // Puts back the real calls, not whatever table was there before, so the end of an inner Faulty
  // also ends the faults of an outer one.
  mapup6::posixCalls = kRealPosixCalls;
}

}  // namespace faultyseam
