// posix_calls.h - the system calls under the POSIX platform, as one replaceable table.
//
// Every call the platform makes goes through `posixCalls`, so that tests can make the Nth
// open, write, flush or rename fail, record what reaches the disk or count the folders read,
// without changing any code above the platform.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace mapup6 {

struct PosixCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* buffer, size_t size);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*renameat2)(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
  int (*link)(const char* from, const char* to);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fsync)(int fd);
  int (*sync_file_range)(int fd, off64_t offset, off64_t size, unsigned flags);
  int (*syncfs)(int fd);
  ssize_t (*llistxattr)(const char* path, char* names, size_t size);
  ssize_t (*lgetxattr)(const char* path, const char* name, void* value, size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
  DIR* (*opendir)(const char* path);  // every read of a folder begins here
};

/// The table in use; starts with the real system calls.
extern PosixCalls posixCalls;
/// The real system calls, for restoring the table.
extern const PosixCalls kRealPosixCalls;

}  // namespace mapup6
