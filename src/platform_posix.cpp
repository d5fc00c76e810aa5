// platform_posix.cpp - the platform services on POSIX hosts.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/sysinfo.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "platform_common.h"
#include "posix_calls.h"

namespace mapup6 {

namespace {

int RealOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

int RealRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  return ::renameat2(fromDir, from, toDir, to, flags);
}

}  // namespace

const PosixCalls kRealPosixCalls = {
    RealOpen, ::read,   ::write,  ::close,  ::fstat, ::stat,       RealRenameat2, ::link,
    ::rename, ::unlink, ::fchmod, ::fchown, ::fsync, ::llistxattr, ::lgetxattr,   ::fsetxattr,
};
PosixCalls posixCalls = kRealPosixCalls;

namespace {

// A DOS path in host form, "\" becomes "/", in a buffer of its own: nothing here allocates,
// so running out of memory can never end the program from inside the platform.
struct HostPath {
  explicit HostPath(std::string_view dosPath) {
    ok = platPathSplit(dosPath).drive.empty() && dosPath.size() < sizeof path;  // no drives here
    if (!ok) return;
    std::replace_copy(dosPath.begin(), dosPath.end(), path, '\\', '/');
    path[dosPath.size()] = '\0';
  }
  bool ok;
  char path[PATH_MAX];
};

int OpenDos(const char* path, int flags, mode_t mode) {
  const HostPath host(path);
  if (!host.ok) return -1;
  int fd = -1;
  do {
    fd = posixCalls.open(host.path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool FsLacksNoReplace(int err) {
  return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

bool FsLacksLinks(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOSYS;
}

// Last resort on file systems without hard links: reserve `to` with an exclusive create,
// then rename over that empty placeholder, which is all the rename can replace.
RenameResult RenameOverPlaceholder(const char* from, const char* to) {
  const int fd = posixCalls.open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? RenameResult::kTargetExists : RenameResult::kFailed;
  posixCalls.close(fd);
  if (posixCalls.rename(from, to) == 0) return RenameResult::kDone;
  posixCalls.unlink(to);
  return RenameResult::kFailed;
}

RenameResult LinkThenUnlink(const char* from, const char* to) {
  if (posixCalls.link(from, to) != 0) {
    if (errno == EEXIST) return RenameResult::kTargetExists;
    return FsLacksLinks(errno) ? RenameOverPlaceholder(from, to) : RenameResult::kFailed;
  }
  if (posixCalls.unlink(from) == 0) return RenameResult::kDone;
  posixCalls.unlink(to);  // undo, so that the file keeps exactly its one name
  return RenameResult::kFailed;
}

}  // namespace

int platOpenRead(const char* path) {
  return OpenDos(path, O_RDONLY, 0);
}

int platOpenWrite(const char* path) {
  return OpenDos(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

int platCreateNew(const char* path) {
  return OpenDos(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
}

long platFileLength(int handle) {
  struct stat st;
  if (posixCalls.fstat(handle, &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

long platRead(int handle, void* buffer, long size) {
  long done = 0;
  while (done < size) {
    const ssize_t n = posixCalls.read(handle, static_cast<char*>(buffer) + done,
                                      static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

long platWrite(int handle, const void* buffer, long size) {
  long done = 0;
  while (done < size) {
    const ssize_t n = posixCalls.write(handle, static_cast<const char*>(buffer) + done,
                                       static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? done : -1;
    done += n;
  }
  return done;
}

bool platClose(int handle) {
  return posixCalls.close(handle) == 0 || errno == EINTR;
}

bool platCopyMode(const char* model, int handle) {
  const HostPath host(model);
  struct stat st;
  if (!host.ok || posixCalls.stat(host.path, &st) != 0) return false;
  // Owner first: changing it may clear set-id bits that the mode then restores. Only the
  // owner or root may give a file away, so a refusal here is normal and not an error.
  (void)posixCalls.fchown(handle, st.st_uid, st.st_gid);
  return posixCalls.fchmod(handle, st.st_mode & 07777) == 0;
}

namespace {

// EINVAL and ENOTSUP: this file system (or this kind of file) has no flush to offer.
bool FlushOf(int fd) {
  int result = 0;
  do {
    result = posixCalls.fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0 || errno == EINVAL || errno == ENOTSUP;
}

// Opens `path` (a host path) read only, for a flush, and flushes it.
bool FlushByPath(const char* path, int flags) {
  const int fd = posixCalls.open(path, O_RDONLY | O_CLOEXEC | flags, 0);
  if (fd < 0) return false;
  const bool flushed = FlushOf(fd);
  posixCalls.close(fd);
  return flushed;
}

// The folder part of a DOS path, "." when it has none.
std::string_view FolderOf(const char* path) {
  const PathParts parts = platPathSplit(path);
  return parts.dir.empty() ? std::string_view(".") : parts.dir;
}

// Room for the largest list of attribute names and the largest value Linux keeps; static,
// since the platform allocates nothing.
char gAttributeNames[65536];
char gAttributeValue[65536];

}  // namespace

bool platFlush(int handle) {
  return FlushOf(handle);
}

bool platFlushFile(const char* path) {
  const HostPath host(path);
  return host.ok && FlushByPath(host.path, O_NOFOLLOW);
}

bool platFlushFolder(const char* path) {
  const HostPath host(FolderOf(path));
  return host.ok && FlushByPath(host.path, O_DIRECTORY);
}

void platCopyAttributes(const char* model, int handle) {
  const HostPath host(model);
  if (!host.ok) return;
  const ssize_t listed = posixCalls.llistxattr(host.path, gAttributeNames, sizeof gAttributeNames);
  for (ssize_t at = 0; at < listed;
       at += static_cast<ssize_t>(std::strlen(gAttributeNames + at)) + 1) {
    const char* name = gAttributeNames + at;
    const ssize_t size =
        posixCalls.lgetxattr(host.path, name, gAttributeValue, sizeof gAttributeValue);
    // Refusals are normal (a namespace only root may set, a file system without attributes)
    if (size >= 0) (void)posixCalls.fsetxattr(handle, name, gAttributeValue, size, 0);
  }
}

bool platExistsAnyCase(const char* path, char* found, std::size_t size) {
  const std::size_t length = std::strlen(path);
  if (length >= size) return platExists(path);
  std::memcpy(found, path, length + 1);
  if (platExists(path)) return true;
  const PathParts parts = platPathSplit(path);
  const std::string_view name = FinalComponent(parts);
  const HostPath dir(FolderOf(path));
  DIR* d = dir.ok && parts.drive.empty() ? opendir(dir.path) : nullptr;
  if (d == nullptr) return false;
  bool exists = false;
  while (const dirent* e = readdir(d)) {
    exists = platSameName(name, e->d_name);
    if (exists) {
      std::memcpy(found + (name.data() - path), e->d_name, name.size());  // the same length
      break;
    }
  }
  closedir(d);
  return exists;
}

bool platExists(const char* path) {
  const HostPath host(path);
  struct stat st;
  return host.ok && lstat(host.path, &st) == 0;
}

bool platRemove(const char* path) {
  const HostPath host(path);
  return host.ok && posixCalls.unlink(host.path) == 0;
}

RenameResult platRenameNoReplace(const char* from, const char* to) {
  const HostPath hostFrom(from), hostTo(to);
  if (!hostFrom.ok || !hostTo.ok) return RenameResult::kFailed;
  if (posixCalls.renameat2(AT_FDCWD, hostFrom.path, AT_FDCWD, hostTo.path, RENAME_NOREPLACE) == 0)
    return RenameResult::kDone;
  if (errno == EEXIST) return RenameResult::kTargetExists;
  if (!FsLacksNoReplace(errno)) return RenameResult::kFailed;
  return LinkThenUnlink(hostFrom.path, hostTo.path);
}

// --- Directory search ----------------------------------------------------------------------

namespace {

bool IsOrdinaryFile(int dirFd, const char* name) {
  struct stat st;
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Gathers the names in `dir` that match. Names that begin with "." are hidden files on this
// host. False only when memory ran out.
bool GatherNames(const char* dir, std::string_view pattern, FoundNames& found) {
  DIR* d = opendir(dir);
  if (d == nullptr) return true;
  bool ok = true;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || std::strlen(e->d_name) >= kFindNameSize) continue;
    if (platWildcardMatch(pattern, e->d_name) && IsOrdinaryFile(dirfd(d), e->d_name) &&
        !AddFoundName(found, e->d_name)) {
      ok = false;
      break;
    }
  }
  closedir(d);
  return ok;
}

}  // namespace

int platFindFirst(const char* pattern, find_t* info) {
  FoundNames* found = BeginSearch(info);
  if (found == nullptr) return kFindNoMemory;
  const PathParts parts = platPathSplit(pattern);
  const HostPath dir(parts.dir.empty() ? std::string_view(".") : parts.dir);
  if (!parts.drive.empty() || !dir.ok) return FinishSearch(info, true);  // no drives here
  return FinishSearch(info, GatherNames(dir.path, FinalComponent(parts), *found));
}

// --- Memory, process -------------------------------------------------------------------------

void platGetMemInfo(DPMI_MEMINFO* info) {
  std::memset(info, 0xFF, sizeof *info);
  struct sysinfo si;
  if (sysinfo(&si) != 0) return;
  const unsigned long long unit = si.mem_unit;
  const unsigned long long freeBytes = si.freeram * unit;
  info->LargestBlockAvail = Clamp32(freeBytes);
  info->MaxLockablePages = Clamp32(freeBytes / kPageSize);
  info->NumFreePages = Clamp32(freeBytes / kPageSize);
  info->TotalPhysicalPages = Clamp32(si.totalram * unit / kPageSize);
  info->PageFilePages = Clamp32(si.totalswap * unit / kPageSize);
  info->MaxUnlockedPages = Clamp32((si.freeram + si.freeswap) * unit / kPageSize);
}

const char* platGetEnv(const char* name) {
  return std::getenv(name);
}

void platNoSignalOnClosedPipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

void platExitNow(int code) {
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace mapup6
