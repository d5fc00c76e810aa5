// posix_calls.h - the system calls under the POSIX platform, as one replaceable table.
//
// Every call of the platform that can fail goes through `posixCalls`, so that tests can make
// the Nth open, write, flush, rename or read of a folder fail, record what reaches the disk or
// count the folders read, without changing any code above the platform. The few calls left
// out, and why, are named in platform_posix.cpp.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/types.h>

#include <cstddef>

namespace mapup6 {

/// One entry of the table: a call of the function type `F`, which must be given. A table
/// that leaves an entry out, or gives it as null, does not compile.
template <class F>
class PosixCall {
 public:
  constexpr PosixCall(F* call) : call_(call) {}
  PosixCall(std::nullptr_t) = delete;
  /// The call itself: `posixCalls.openat(dir, path, flags, mode)` calls through it.
  constexpr operator F*() const { return call_; }

 private:
  F* call_;
};

/// The table, to be filled by name: {.open = ..., .read = ...}.
struct PosixCalls {
  // Names are reached through the folder they are in (openat and the like): a folder the run
  // works in is opened once, and AT_FDCWD stands for a path taken as text.
  PosixCall<int(int dirFd, const char* path, int flags, mode_t mode)> openat;
  PosixCall<ssize_t(int fd, void* buffer, size_t size)> read;
  PosixCall<ssize_t(int fd, const void* buffer, size_t size)> write;
  PosixCall<int(int fd)> close;
  PosixCall<int(int fd, struct stat* st)> fstat;
  PosixCall<int(int dirFd, const char* name, struct stat* st, int flags)> fstatat;
  PosixCall<int(int fromDir, const char* from, int toDir, const char* to, unsigned flags)>
      renameat2;
  PosixCall<int(int fromDir, const char* from, int toDir, const char* to, int flags)> linkat;
  PosixCall<int(int fromDir, const char* from, int toDir, const char* to)> renameat;
  PosixCall<int(int dirFd, const char* path, int flags)> unlinkat;
  PosixCall<int(int fd, mode_t mode)> fchmod;
  PosixCall<int(int fd, uid_t owner, gid_t group)> fchown;
  PosixCall<int(int fd)> fsync;
  PosixCall<int(int fd, off64_t offset, off64_t size, unsigned flags)> sync_file_range;
  PosixCall<int(int fd)> syncfs;
  PosixCall<ssize_t(int fd, char* names, size_t size)> flistxattr;
  PosixCall<ssize_t(int fd, const char* name, void* value, size_t size)> fgetxattr;
  PosixCall<int(int fd, const char* name, const void* value, size_t size, int flags)> fsetxattr;
  PosixCall<int(int fd, int command, int argument)> fcntl;  // F_DUPFD_CLOEXEC, F_SETPIPE_SZ
  PosixCall<DIR*(int fd)> fdopendir;                        // every read of a folder begins here
  PosixCall<dirent*(DIR* dir)> readdir;
  PosixCall<int(DIR* dir)> closedir;
  PosixCall<int(struct sysinfo* info)> sysinfo;
  PosixCall<int(int resource, rlimit* limit)> getrlimit;
  PosixCall<int(int fd, int operation)> flock;
  // Side runs: their pipes, their start, their end, and a request to stop.
  PosixCall<int(int fds[2], int flags)> pipe2;
  PosixCall<int(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[])>
      posix_spawn;
  PosixCall<pid_t(pid_t pid, int* status, int options)> waitpid;
  PosixCall<int(pid_t pid, int signal)> kill;
  PosixCall<int(pollfd* fds, nfds_t count, int timeout)> poll;
};

/// The table in use; starts with the real system calls.
extern PosixCalls posixCalls;
/// The real system calls, for restoring the table.
extern const PosixCalls kRealPosixCalls;

}  // namespace mapup6
