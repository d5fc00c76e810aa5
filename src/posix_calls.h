// posix_calls.h - the system calls under the POSIX platform, as one replaceable table.
//
// Every call of the platform that can fail goes through `posixCalls`, so that tests can make
// the Nth open, write, flush, rename or read of a folder fail, record what reaches the disk or
// count the folders read, without changing any code above the platform. The few calls left
// out, and why, are named in platform_posix.cpp.
#pragma once

#include <dirent.h>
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
  /// The call itself: `posixCalls.open(path, flags, mode)` calls through it.
  constexpr operator F*() const { return call_; }

 private:
  F* call_;
};

/// The table, to be filled by name: {.open = ..., .read = ...}.
struct PosixCalls {
  PosixCall<int(const char* path, int flags, mode_t mode)> open;
  PosixCall<ssize_t(int fd, void* buffer, size_t size)> read;
  PosixCall<ssize_t(int fd, const void* buffer, size_t size)> write;
  PosixCall<int(int fd)> close;
  PosixCall<int(int fd, struct stat* st)> fstat;
  PosixCall<int(const char* path, struct stat* st)> stat;
  PosixCall<int(const char* path, struct stat* st)> lstat;
  PosixCall<int(int dirFd, const char* name, struct stat* st, int flags)> fstatat;
  PosixCall<int(int fromDir, const char* from, int toDir, const char* to, unsigned flags)>
      renameat2;
  PosixCall<int(const char* from, const char* to)> link;
  PosixCall<int(const char* from, const char* to)> rename;
  PosixCall<int(const char* path)> unlink;
  PosixCall<int(int fd, mode_t mode)> fchmod;
  PosixCall<int(int fd, uid_t owner, gid_t group)> fchown;
  PosixCall<int(int fd)> fsync;
  PosixCall<int(int fd, off64_t offset, off64_t size, unsigned flags)> sync_file_range;
  PosixCall<int(int fd)> syncfs;
  PosixCall<ssize_t(const char* path, char* names, size_t size)> llistxattr;
  PosixCall<ssize_t(const char* path, const char* name, void* value, size_t size)> lgetxattr;
  PosixCall<int(int fd, const char* name, const void* value, size_t size, int flags)> fsetxattr;
  PosixCall<ssize_t(int fd, const char* name, void* value, size_t size)> fgetxattr;
  PosixCall<DIR*(const char* path)> opendir;  // every read of a folder begins here
  PosixCall<dirent*(DIR* dir)> readdir;
  PosixCall<int(DIR* dir)> closedir;
  PosixCall<int(struct sysinfo* info)> sysinfo;
  PosixCall<int(int resource, rlimit* limit)> getrlimit;
  PosixCall<int(int fd, int operation)> flock;
};

/// The table in use; starts with the real system calls.
extern PosixCalls posixCalls;
/// The real system calls, for restoring the table.
extern const PosixCalls kRealPosixCalls;

}  // namespace mapup6
