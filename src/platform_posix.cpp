// platform_posix.cpp - the platform services on POSIX hosts.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ascii.h"
#include "platform.h"
#include "platform_common.h"
#include "posix_calls.h"

namespace mapup6 {

namespace {

int RealOpenat(int dirFd, const char* path, int flags, mode_t mode) {
  return ::openat(dirFd, path, flags, mode);
}

int RealFcntl(int fd, int command, int argument) {
  return ::fcntl(fd, command, argument);
}

int RealRenameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  return ::renameat2(fromDir, from, toDir, to, flags);
}

}  // namespace

// Left out of the table are the calls with no failure that the tool could meet or answer:
// dirfd of a folder that opendir opened always has its descriptor, getenv and signal(SIGPIPE)
// have none, and platExitNow ends the process whatever its flush of standard output comes to.
// So do the calls that catch and end by a request to stop (sigaction, signal, raise, and the
// handler's write of the last line), which run where a failure could not be answered anyway.
const PosixCalls kRealPosixCalls = {
    .openat = RealOpenat,
    .read = ::read,
    .write = ::write,
    .close = ::close,
    .fstat = ::fstat,
    .fstatat = ::fstatat,
    .renameat2 = RealRenameat2,
    .linkat = ::linkat,
    .renameat = ::renameat,
    .unlinkat = ::unlinkat,
    .fchmod = ::fchmod,
    .fchown = ::fchown,
    .fsync = ::fsync,
    .sync_file_range = ::sync_file_range,
    .syncfs = ::syncfs,
    .flistxattr = ::flistxattr,
    .fgetxattr = ::fgetxattr,
    .fsetxattr = ::fsetxattr,
    .fcntl = RealFcntl,
    .fdopendir = ::fdopendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .sysinfo = ::sysinfo,
    .getrlimit = ::getrlimit,
    .flock = ::flock,
    .pipe2 = ::pipe2,
    .posix_spawn = ::posix_spawn,
    .waitpid = ::waitpid,
    .kill = ::kill,
    .poll = ::poll,
};
PosixCalls posixCalls = kRealPosixCalls;

namespace {

// Where the final component of a host path begins: after its last "/".
std::size_t NameAt(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

void Tell(const char* path, bool made) {
  TellName(path, NameAt(path), made);
}

// The folder the run works in (platWorkIn): its host path as the paths in it begin, and its
// handle, or -1.
char gWorkFolder[kPathSize];
std::size_t gWorkFolderSize = 0;
int gWorkFd = -1;

// Where a call reaches the name of a host path: through the handle of the folder the run
// works in when the path is in it, else the path as text.
struct At {
  int dir;
  const char* name;
};

// True when `folder` (a host path up to and with its last "/", or empty) is the folder the run
// works in.
bool IsWorkFolder(std::string_view folder) {
  return gWorkFd >= 0 && folder == std::string_view(gWorkFolder, gWorkFolderSize);
}

At Reach(const char* path) {
  const std::size_t at = NameAt(path);
  return IsWorkFolder({path, at}) ? At{gWorkFd, path + at} : At{AT_FDCWD, path};
}

// Where a call reaches the folder `hostFolder` itself (a host path that ends in "/", or
// empty for the current folder).
At ReachFolder(const char* hostFolder) {
  if (IsWorkFolder(hostFolder)) return {gWorkFd, "."};
  return {AT_FDCWD, hostFolder[0] == '\0' ? "./" : hostFolder};
}

int FstatatNoFollow(const char* path, struct stat* st) {
  const At at = Reach(path);
  return posixCalls.fstatat(at.dir, at.name, st, AT_SYMLINK_NOFOLLOW);
}

// The calls that make or remove a name, each telling of what it did.
int Made(const char* path, int fd) {
  if (fd >= 0) Tell(path, true);
  return fd;
}

int Unlink(const char* path) {
  const At at = Reach(path);
  const int result = posixCalls.unlinkat(at.dir, at.name, 0);
  if (result == 0) Tell(path, false);
  return result;
}

int Moved(const char* from, const char* to, int result) {
  if (result == 0) {
    Tell(to, true);
    Tell(from, false);
  }
  return result;
}

int OpenAtRetrying(const At& at, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = posixCalls.openat(at.dir, at.name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  const int fd = OpenAtRetrying(Reach(path), flags, mode);
  return (flags & O_CREAT) != 0 ? Made(path, fd) : fd;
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
  const int fd = OpenRetrying(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return errno == EEXIST ? RenameResult::kTargetExists : RenameResult::kFailed;
  posixCalls.close(fd);
  const At a = Reach(from), b = Reach(to);
  if (Moved(from, to, posixCalls.renameat(a.dir, a.name, b.dir, b.name)) == 0)
    return RenameResult::kDone;
  Unlink(to);
  return RenameResult::kFailed;
}

RenameResult LinkThenUnlink(const char* from, const char* to) {
  const At a = Reach(from), b = Reach(to);
  if (posixCalls.linkat(a.dir, a.name, b.dir, b.name, 0) != 0) {
    if (errno == EEXIST) return RenameResult::kTargetExists;
    return FsLacksLinks(errno) ? RenameOverPlaceholder(from, to) : RenameResult::kFailed;
  }
  Tell(to, true);
  if (Unlink(from) == 0) return RenameResult::kDone;
  Unlink(to);  // undo, so that the file keeps exactly its one name
  return RenameResult::kFailed;
}

}  // namespace

// A DOS folder in host form: "\\" becomes "/", and there are no drives. The name is the
// host's already: "\\" and ":" are ordinary characters in it, and only "/" cannot be named.
HostPathResult platHostPath(char* out, std::size_t size, std::string_view dosFolder,
                            std::string_view name) {
  if (!platPathSplit(dosFolder).drive.empty() || name.find('/') != std::string_view::npos)
    return HostPathResult::kUnreachable;
  if (dosFolder.size() + name.size() >= size) return HostPathResult::kTooLong;
  char* end = std::replace_copy(dosFolder.begin(), dosFolder.end(), out, '\\', '/');
  *std::copy(name.begin(), name.end(), end) = '\0';
  return HostPathResult::kDone;
}

namespace {

long long Nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool StampFrom(const struct stat& st, FileStamp& stamp) {
  if (!S_ISREG(st.st_mode)) return false;
  stamp = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
           static_cast<long long>(st.st_size), Nanoseconds(st.st_mtim)};
  return true;
}

// A second name of a file, or an empty file, may be what a rename cut short left.
NameHolds HoldsOf(const struct stat& st) {
  const bool trace = S_ISREG(st.st_mode) && (st.st_size == 0 || st.st_nlink > 1);
  return trace ? NameHolds::kMayBeRenameTrace : NameHolds::kFileOfItsOwn;
}

}  // namespace

OpenResult platOpenFile(const char* path, int& handle) {
  FileStamp stamp;
  return platOpenStamped(path, handle, stamp);
}

OpenResult platOpenStamped(const char* path, int& handle, FileStamp& stamp, NameHolds* holds) {
  // Opening a pipe or a device never waits with O_NONBLOCK, and reads of an ordinary file
  // do not heed it, so it stays set. A link is refused: ELOOP, as is a socket: ENXIO.
  const int fd = OpenRetrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) {
    if (errno != ELOOP && errno != ENXIO) return OpenResult::kFailed;
    if (holds != nullptr) *holds = NameHolds::kFileOfItsOwn;  // a link or a socket: no trace
    return OpenResult::kNotAFile;
  }
  struct stat st;
  if (posixCalls.fstat(fd, &st) != 0) {
    posixCalls.close(fd);
    return OpenResult::kFailed;
  }
  if (holds != nullptr) *holds = HoldsOf(st);
  if (StampFrom(st, stamp)) {  // an ordinary file
    handle = fd;
    return OpenResult::kOpened;
  }
  posixCalls.close(fd);
  return OpenResult::kNotAFile;
}

int platOpenWrite(const char* path) {
  return OpenRetrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

int platCreateNew(const char* path) {
  return OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
}

long platFileLength(int handle) {
  struct stat st;
  if (posixCalls.fstat(handle, &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

long platRead(int handle, void* buffer, long size) {
  return platReadKnownLength(handle, buffer, size, -1);
}

long platReadKnownLength(int handle, void* buffer, long size, long length) {
  long done = 0;
  while (done < size) {
    const long want = size - done;
    const ssize_t n =
        posixCalls.read(handle, static_cast<char*>(buffer) + done, static_cast<size_t>(want));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;  // a read that failed, however far it came, is never the file's end
    if (n == 0) break;
    done += n;
    if (n < want && done == length) break;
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

bool platCopyMode(int model, int handle) {
  struct stat st;
  if (posixCalls.fstat(model, &st) != 0) return false;
  // Owner first: changing it may clear set-id bits that the mode then restores. Only the
  // owner or root may give a file away, so a refusal here is normal and not an error.
  (void)posixCalls.fchown(handle, st.st_uid, st.st_gid);
  if (posixCalls.fchmod(handle, st.st_mode & 07777) == 0) return true;
  // A file system that keeps no modes of its own (FAT through FUSE, a mount that denies
  // chmod) refuses any: the new map keeps what it gives, as for a refused owner.
  return errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP;
}

// The permission bits are the read-only mark here, and platCopyMode gave them.
bool platCopyReadOnly(int, int) {
  return true;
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

// Flushes the whole file system that holds the open file `fd`.
bool FlushFileSystem(int fd) {
  return posixCalls.syncfs(fd) == 0;
}

// Opens what `at` reaches read only, for a flush, and flushes it with `flush`.
bool FlushReached(const At& at, int flags, bool (*flush)(int) = FlushOf) {
  const int fd = OpenAtRetrying(at, O_RDONLY | flags, 0);
  if (fd < 0) return false;
  const bool flushed = flush(fd);
  posixCalls.close(fd);
  return flushed;
}

// Where a call reaches the folder of the host path `path`. The folder the run works in is
// reached through its handle; any other by its path, made in `out`, which must outlive the
// result.
At ReachFolderOf(const char* path, std::string& out) {
  const std::string_view folder(path, NameAt(path));
  if (IsWorkFolder(folder)) return {gWorkFd, "."};
  out = folder;
  return ReachFolder(out.c_str());
}

// Opens the folder that `at` reaches for listing it; null when it cannot be read. The folder
// the run works in is listed through its own handle, from its first entry.
DIR* OpenListing(const At& at) {
  const bool own = at.dir == gWorkFd && std::strcmp(at.name, ".") == 0;
  const int fd = own ? posixCalls.fcntl(gWorkFd, F_DUPFD_CLOEXEC, 0)
                     : OpenAtRetrying(at, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return nullptr;
  DIR* d = posixCalls.fdopendir(fd);
  if (d == nullptr) {
    const int error = errno;
    posixCalls.close(fd);
    errno = error == EBADF ? EACCES : error;  // a folder open only to reach its names
    return nullptr;
  }
  if (own) rewinddir(d);  // the copy shares the handle's place in the listing
  return d;
}

// Room for the largest list of attribute names and the largest value Linux keeps: static, so
// that a copy made as best it can be, with no way to report a shortage, never needs memory
// that may not be there, nor 128 KiB of stack.
char gAttributeNames[65536];
char gAttributeValue[65536];

}  // namespace

bool platFlush(int handle) {
  return FlushOf(handle);
}

void platStartWriteback(int handle) {
  (void)posixCalls.sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: no result
}

bool platFlushFolder(const char* path) {
  std::string folder;
  if (FlushReached(ReachFolderOf(path, folder), O_DIRECTORY)) return true;
  // A folder that may be entered but not read (a drop box) cannot be opened for its flush:
  // flush the whole file system that holds it instead, reached through the file itself.
  return errno == EACCES && FlushReached(Reach(path), O_NOFOLLOW, FlushFileSystem);
}

void platCopyAttributes(int model, int handle) {
  const ssize_t listed = posixCalls.flistxattr(model, gAttributeNames, sizeof gAttributeNames);
  for (ssize_t at = 0; at < listed;
       at += static_cast<ssize_t>(std::strlen(gAttributeNames + at)) + 1) {
    const char* name = gAttributeNames + at;
    const ssize_t size = posixCalls.fgetxattr(model, name, gAttributeValue, sizeof gAttributeValue);
    // Refusals are normal (a namespace only root may set, a file system without attributes)
    if (size >= 0) (void)posixCalls.fsetxattr(handle, name, gAttributeValue, size, 0);
  }
}

void platFindAnyCase(AnyCaseName* names, std::size_t count) {
  std::size_t missing = 0;
  for (AnyCaseName* n = names; n != names + count; ++n) {
    const std::size_t size = std::strlen(n->path) + 1;
    n->exists = platExists(n->path);
    if (size > n->size) continue;  // its name as stored would not fit: as typed only
    std::memcpy(n->found, n->path, size);
    missing += !n->exists;
  }
  if (missing == 0) return;
  std::string folder;
  DIR* d = OpenListing(ReachFolderOf(names[0].path, folder));
  if (d == nullptr) return;
  while (const dirent* e = posixCalls.readdir(d)) {
    for (AnyCaseName* n = names; n != names + count; ++n) {
      const std::size_t nameAt = NameAt(n->path);
      const std::string_view name(n->path + nameAt);
      if (n->exists || std::strlen(n->path) >= n->size || !platSameName(name, e->d_name)) continue;
      std::memcpy(n->found + nameAt, e->d_name, name.size());  // the same length
      n->exists = true;
    }
  }
  posixCalls.closedir(d);
}

bool platExists(const char* path) {
  struct stat st;
  return FstatatNoFollow(path, &st) == 0;
}

bool platIsFolder(const char* path) {
  struct stat st;
  return path[0] != '\0' && posixCalls.fstatat(AT_FDCWD, path, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool platRemove(const char* path) {
  return Unlink(path) == 0;
}

RenameResult platRenameNoReplace(const char* from, const char* to) {
  const At a = Reach(from), b = Reach(to);
  if (Moved(from, to, posixCalls.renameat2(a.dir, a.name, b.dir, b.name, RENAME_NOREPLACE)) == 0)
    return RenameResult::kDone;
  if (errno == EEXIST) return RenameResult::kTargetExists;
  if (!FsLacksNoReplace(errno)) return RenameResult::kFailed;
  return LinkThenUnlink(from, to);
}

// Open files are never held against other programs here: a change by another program shows
// in the file's stamp instead.
bool platHold(const char*, int&) {
  return true;
}

RenameResult platRenameHeld(int, const char* from, const char* to) {
  return platRenameNoReplace(from, to);
}

// A handle that only reads flushes as well as any.
bool platFlushHeld(const char*, int& handle) {
  return FlushOf(handle);
}

bool platIsRenameTrace(const char* trace, const char* file) {
  struct stat t, f;
  if (FstatatNoFollow(trace, &t) != 0 || FstatatNoFollow(file, &f) != 0) return false;
  if (!S_ISREG(t.st_mode) || !S_ISREG(f.st_mode)) return false;
  return (t.st_dev == f.st_dev && t.st_ino == f.st_ino) || t.st_size == 0;
}

// Only a name that is not there holds nothing: one that cannot be looked at (a device that
// failed) is no sign of an interrupted run, and nothing beside it is looked for.
NameHolds platLookAtName(const char* path) {
  struct stat st;
  if (FstatatNoFollow(path, &st) == 0) return HoldsOf(st);
  return errno == ENOENT || errno == ENOTDIR ? NameHolds::kNothing : NameHolds::kFileOfItsOwn;
}

bool platStampOf(int handle, FileStamp& stamp) {
  struct stat st;
  return posixCalls.fstat(handle, &st) == 0 && StampFrom(st, stamp);
}

StampResult platStampAt(const char* path, FileStamp& stamp) {
  struct stat st;
  if (FstatatNoFollow(path, &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? StampResult::kNoFile : StampResult::kUnknown;
  return StampFrom(st, stamp) ? StampResult::kStamped : StampResult::kNoFile;
}

namespace {

// Below, with the requests to stop.
void FindHolder(int folderFd, LockHolder& holder);
void BeginWaiting();
void EndWaiting();

}  // namespace

// The kernel's lock of an open folder, which it drops when the process dies. A folder that
// cannot be opened for reading (a drop box) cannot be locked so; one whose lock fails for
// another reason has a device that failed, as a FUSE daemon killed or a disk gone.
LockResult platLockFolder(const char* hostFolder, bool wait, FolderLock& lock, LockHolder* holder) {
  // The folder the run works in is locked through its own handle: a copy shares its lock.
  const At at = ReachFolder(hostFolder);
  const bool own = at.dir == gWorkFd;
  const int fd = own ? posixCalls.fcntl(gWorkFd, F_DUPFD_CLOEXEC, 0)
                     : OpenAtRetrying(at, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0)
    return own || errno == EACCES || errno == EPERM ? LockResult::kRefused : LockResult::kFailed;
  // A copy of the handle reaches no device: a look at the folder tells that its device has gone
  // (a FUSE daemon ended, a disk pulled), as opening it again would.
  struct stat st;
  if (own && posixCalls.fstat(fd, &st) != 0) {
    const int error = errno;
    posixCalls.close(fd);
    errno = error;
    return LockResult::kFailed;
  }
  int result = 0;
  if (wait) BeginWaiting();  // a request to stop now ends the run at once
  do {
    result = posixCalls.flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (result != 0 && errno == EINTR);
  EndWaiting();
  if (result == 0) {
    lock.held = fd;
    return LockResult::kLocked;
  }
  const int error = errno;
  const bool busy = error == EWOULDBLOCK;
  if (busy && holder != nullptr) FindHolder(fd, *holder);
  posixCalls.close(fd);
  if (busy) return LockResult::kBusy;
  // A folder open only to reach its names (EBADF) and a file system without such locks refuse.
  const bool refused = error == EBADF || error == ENOLCK || error == EOPNOTSUPP ||
                       error == EINVAL || error == ENOSYS;
  return refused ? LockResult::kRefused : LockResult::kFailed;
}

void platUnlockFolder(FolderLock& lock) {
  if (lock.held < 0) return;
  // Let go of at once: the folder's own handle, which shares the lock, may stay open.
  (void)posixCalls.flock(static_cast<int>(lock.held), LOCK_UN);
  posixCalls.close(static_cast<int>(lock.held));
  lock.held = -1;
}

// --- What holds a folder's lock ----------------------------------------------------------------
//
// Linux names the holders of flock locks in /proc/locks (process, device and inode), and each
// process's users, groups, capabilities and name in /proc/PID. Anyone who can read a folder
// can flock it; a holder that cannot write it is told apart, so that it cannot stop a run.

namespace {

// Calls `take` with each line of the file at `path`, its newline cut, until `take` returns
// true. False when the file could not be read whole so far. A line longer than the buffer (no
// line of /proc/locks is) loses its beginning.
template <class Take>
bool EachLine(const char* path, Take take) {
  const int fd = OpenRetrying(path, O_RDONLY, 0);
  if (fd < 0) return false;
  char buffer[4096];
  std::size_t kept = 0;  // the start of a line, at the buffer's start
  bool read = true, done = false;
  while (!done) {
    const ssize_t got = posixCalls.read(fd, buffer + kept, sizeof buffer - 1 - kept);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) read = false;
    const std::size_t end = kept + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    buffer[end] = '\0';
    char* line = buffer;
    for (char* cut = std::strchr(line, '\n'); cut != nullptr && !done;
         cut = std::strchr(line, '\n')) {
      *cut = '\0';
      done = take(static_cast<const char*>(line));
      line = cut + 1;
    }
    kept = static_cast<std::size_t>(buffer + end - line);
    if (got <= 0) {
      if (got == 0 && kept > 0 && !done) take(static_cast<const char*>(line));  // no newline
      break;
    }
    if (kept == sizeof buffer - 1) kept = 0;
    std::memmove(buffer, line, kept);
  }
  posixCalls.close(fd);
  return read;
}

// The folder as access to it is decided: its owner, group and mode, and its access list.
struct FolderAccess {
  struct stat st;
  unsigned char acl[4096];  // the xattr system.posix_acl_access: a header, then 8-byte entries
  std::size_t aclSize = 0;  // 0: no list, the mode alone decides
};

// The users and groups of a process, each it may act as: real, effective, saved, file system.
struct ProcessIds {
  unsigned uids[4] = {};
  unsigned gids[4 + 64] = {};  // then the supplementary groups
  std::size_t gidCount = 0;
  bool uidsRead = false;
  bool gidsRead = false;
  bool groupsRead = false;
  bool tooManyGroups = false;
  bool privileged = false;  // a capability: past the file permissions, or to other users
};

bool InGroups(const ProcessIds& ids, unsigned gid) {
  return std::find(ids.gids, ids.gids + ids.gidCount, gid) != ids.gids + ids.gidCount;
}

// Takes one line of /proc/PID/status into `ids`.
void TakeStatusLine(const char* line, ProcessIds& ids) {
  unsigned* g = ids.gids;
  if (std::sscanf(line, "Uid: %u %u %u %u", &ids.uids[0], &ids.uids[1], &ids.uids[2],
                  &ids.uids[3]) == 4)
    ids.uidsRead = true;
  else if (std::sscanf(line, "Gid: %u %u %u %u", &g[0], &g[1], &g[2], &g[3]) == 4)
    ids.gidsRead = true;
  else if (std::strncmp(line, "Groups:", 7) == 0) {
    ids.gidCount = 4;  // after the four of Gid
    char* end = nullptr;
    for (const char* at = line + 7;; at = end) {
      const unsigned long gid = std::strtoul(at, &end, 10);
      if (end == at) break;
      ids.tooManyGroups = ids.gidCount == std::size(ids.gids);
      if (ids.tooManyGroups) break;
      ids.gids[ids.gidCount++] = static_cast<unsigned>(gid);
    }
    ids.groupsRead = true;
  } else if (std::strncmp(line, "CapPrm:", 7) == 0 || std::strncmp(line, "CapEff:", 7) == 0 ||
             std::strncmp(line, "CapAmb:", 7) == 0) {
    ids.privileged = ids.privileged || std::strtoull(line + 7, nullptr, 16) != 0;
  }
}

// Whether user `uid`, in the groups of `ids`, may make names in the folder (write and search),
// as the kernel decides it from the mode or the access list.
bool MayWrite(const FolderAccess& folder, const ProcessIds& ids, unsigned uid) {
  constexpr unsigned kWriteSearch = 3;  // of the rwx bits
  const auto grants = [](unsigned perm) { return (perm & kWriteSearch) == kWriteSearch; };
  if (uid == folder.st.st_uid) return true;  // its owner may give itself the right
  const unsigned mode = folder.st.st_mode;
  if (folder.aclSize == 0) return grants(InGroups(ids, folder.st.st_gid) ? mode >> 3 : mode);
  enum : unsigned { kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 0x10, kOther = 0x20 };
  unsigned mask = 7, other = 0, user = 0, group = 0;
  bool named = false, grouped = false;
  for (std::size_t at = 4; at + 8 <= folder.aclSize; at += 8) {
    const unsigned char* e = folder.acl + at;  // tag, perm (16 bits each), id, little-endian
    const unsigned tag = e[0] | e[1] << 8, perm = e[2] | e[3] << 8;
    const unsigned id = e[4] | e[5] << 8 | e[6] << 16 | static_cast<unsigned>(e[7]) << 24;
    if (tag == kMask) mask = perm;
    if (tag == kOther) other = perm;
    if (tag == kUser && id == uid) named = true, user = perm;
    if ((tag == kGroupObj && InGroups(ids, folder.st.st_gid)) ||
        (tag == kGroup && InGroups(ids, id)))
      grouped = true, group |= grants(perm) ? perm : 0;
  }
  if (named) return grants(user & mask);
  if (grouped) return grants(group & mask);
  return grants(other);
}

// What the process `pid` is to the folder: a reader, a writer or a run of this program (a
// process of this one's name), with its name in `program`; kUnknown when it cannot be looked at.
HolderKind JudgeHolder(long long pid, const FolderAccess& folder, char* program, std::size_t size) {
  char path[48];
  ProcessIds ids;
  std::snprintf(path, sizeof path, "/proc/%lld/status", pid);
  const auto take = [&ids](const char* line) {
    TakeStatusLine(line, ids);
    return false;  // every line
  };
  if (!EachLine(path, take) || !ids.uidsRead || !ids.gidsRead || !ids.groupsRead)
    return HolderKind::kUnknown;
  std::snprintf(path, sizeof path, "/proc/%lld/comm", pid);
  char self[sizeof LockHolder::program] = {};
  const auto copy = [](char* to, std::size_t room) {
    return [to, room](const char* line) {
      const std::size_t size = std::min(std::strlen(line), room - 1);  // cut to fit
      std::memcpy(to, line, size);
      to[size] = '\0';
      return true;  // the first line is all
    };
  };
  if (!EachLine(path, copy(program, size)) || program[0] == '\0') return HolderKind::kUnknown;
  bool writes = ids.privileged || ids.tooManyGroups;  // either may pass by the permissions
  for (const unsigned uid : ids.uids) writes = writes || MayWrite(folder, ids, uid);
  if (!writes) return HolderKind::kReader;
  EachLine("/proc/self/comm", copy(self, sizeof self));
  return std::strcmp(program, self) == 0 ? HolderKind::kRun : HolderKind::kWriter;
}

// The process of a line of /proc/locks that holds a flock lock of the folder; 0 for a line of
// another lock or of one waiting ("->"), and -1 for the folder's whose process is not told.
long long HolderIn(const char* line, const struct stat& st) {
  char kind[8];
  long long pid = 0;
  unsigned devMajor = 0, devMinor = 0;  // in hexadecimal there, the inode in decimal
  unsigned long long inode = 0;
  if (std::sscanf(line, "%*d: %7s %*s %*s %lld %x:%x:%llu", kind, &pid, &devMajor, &devMinor,
                  &inode) != 5 ||
      std::strcmp(kind, "FLOCK") != 0 || inode != st.st_ino || devMajor != major(st.st_dev) ||
      devMinor != minor(st.st_dev))
    return 0;
  return pid > 0 ? pid : -1;  // a process of another namespace is told as 0
}

// Looks for what holds the lock of the open folder `folderFd` (see platLockFolder): a process
// that may write the folder before any that cannot; kUnknown while any holder is unknown.
void FindHolder(int folderFd, LockHolder& holder) {
  FolderAccess folder;
  holder = {};
  if (posixCalls.fstat(folderFd, &folder.st) != 0) return;
  const ssize_t acl =
      posixCalls.fgetxattr(folderFd, "system.posix_acl_access", folder.acl, sizeof folder.acl);
  if (acl < 0 && errno != ENODATA && errno != EOPNOTSUPP) return;  // cannot be told
  folder.aclSize = acl < 0 ? 0 : static_cast<std::size_t>(acl);
  bool unknown = false, found = false;
  const bool listed = EachLine("/proc/locks", [&](const char* line) {
    const long long pid = HolderIn(line, folder.st);
    if (pid == 0) return false;
    found = true;
    LockHolder one;
    one.process = pid;
    one.kind =
        pid < 0 ? HolderKind::kUnknown : JudgeHolder(pid, folder, one.program, sizeof one.program);
    unknown = unknown || one.kind == HolderKind::kUnknown;
    if (one.kind == HolderKind::kRun || one.kind == HolderKind::kWriter) holder = one;
    if (holder.kind == HolderKind::kUnknown && one.kind == HolderKind::kReader) holder = one;
    return holder.kind == HolderKind::kRun || holder.kind == HolderKind::kWriter;
  });
  const bool writer = holder.kind == HolderKind::kRun || holder.kind == HolderKind::kWriter;
  if (!writer && (!listed || !found || unknown)) holder = {};
}

}  // namespace

// Open files are never locked against other programs here.
bool platFailedInUse() {
  return false;
}

const char* platLastErrorText() {
  thread_local char text[128];  // each thread's own, as errno is
  const int error = errno;
  return error == 0 ? "" : strerror_r(error, text, sizeof text);
}

// --- The folder the run works in ----------------------------------------------------------

namespace {

// Why `name` in `dir` did not open as a folder, from the open's errno.
FolderOpened WhyNotOpened(int dir, const char* name) {
  const int error = errno;
  if (error == ENOENT) return FolderOpened::kMissing;
  if (error == ENAMETOOLONG) return FolderOpened::kTooLong;
  if (error != ENOTDIR && error != ELOOP) return FolderOpened::kRefused;
  // A link and a file both fail so; which one it is is a look of its own.
  struct stat st;
  if (posixCalls.fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? FolderOpened::kMissing : FolderOpened::kNotAFolder;
  return S_ISLNK(st.st_mode) ? FolderOpened::kLink : FolderOpened::kNotAFolder;
}

// Opens the folder `name` of `dir`, never through a link at `name`. A folder that may be
// entered but not read (a drop box) opens only as a place to reach its names from.
FolderOpened OpenFolderAt(int dir, const char* name, OpenFolder& folder) {
  constexpr int kFlags = O_DIRECTORY | O_NOFOLLOW;
  int fd = OpenAtRetrying({dir, name}, O_RDONLY | kFlags, 0);
  if (fd < 0 && errno == EACCES) fd = OpenAtRetrying({dir, name}, O_PATH | kFlags, 0);
  if (fd < 0) return WhyNotOpened(dir, name);
  struct stat st;
  if (posixCalls.fstat(fd, &st) != 0) {
    posixCalls.close(fd);
    return FolderOpened::kRefused;
  }
  folder = {
      fd, {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)}};
  return FolderOpened::kOpened;
}

}  // namespace

FolderOpened platOpenFolder(const char* hostFolder, OpenFolder& folder) {
  std::size_t size = std::strlen(hostFolder);
  if (size >= kPathSize) return FolderOpened::kTooLong;
  // Without its last separators, so that a link there is refused rather than followed.
  while (size > 1 && hostFolder[size - 1] == '/') --size;
  if (size == 0) return OpenFolderAt(AT_FDCWD, ".", folder);
  const std::string path(hostFolder, size);
  return OpenFolderAt(AT_FDCWD, path.c_str(), folder);
}

FolderOpened platOpenSubfolder(const OpenFolder& parent, std::string_view name,
                               OpenFolder& folder) {
  char component[kFindNameSize];
  if (name.size() >= sizeof component) return FolderOpened::kTooLong;
  if (name.empty() || name.find('/') != std::string_view::npos) return FolderOpened::kMissing;
  *std::copy(name.begin(), name.end(), component) = '\0';
  return OpenFolderAt(static_cast<int>(parent.handle), component, folder);
}

bool platCopyFolder(const OpenFolder& folder, OpenFolder& copy) {
  const int fd = posixCalls.fcntl(static_cast<int>(folder.handle), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  copy = {fd, folder.id};
  return true;
}

void platCloseFolder(OpenFolder& folder) {
  if (folder.handle < 0) return;
  posixCalls.close(static_cast<int>(folder.handle));
  folder.handle = -1;
}

void platWorkIn(std::string_view hostFolder, const OpenFolder* folder) {
  gWorkFd = -1;
  if (folder == nullptr || hostFolder.size() >= sizeof gWorkFolder) return;
  std::copy(hostFolder.begin(), hostFolder.end(), gWorkFolder);
  gWorkFolderSize = hostFolder.size();
  gWorkFd = static_cast<int>(folder->handle);
}

// --- Folder listing --------------------------------------------------------------------------

namespace {

// Names that begin with "." are hidden files and folders on this host (and "." and ".."
// themselves): passed over unlooked at. A link is looked at as itself, never followed. An
// entry is looked at until one could be: a folder that lets one entry be looked at lets every
// one, and from then on the kind the folder gives with the name says enough, when it gives one.
EntryKind KindOf(int dirFd, const dirent& e, bool& lookedAt) {
  if (e.d_name[0] == '.') return EntryKind::kPassedOver;
  if (lookedAt && e.d_type != DT_UNKNOWN) {
    if (e.d_type == DT_REG) return EntryKind::kFile;
    return e.d_type == DT_DIR ? EntryKind::kFolder : EntryKind::kPassedOver;
  }
  struct stat st;
  if (posixCalls.fstatat(dirFd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    lookedAt = true;
    if (S_ISREG(st.st_mode)) return EntryKind::kFile;
    return S_ISDIR(st.st_mode) ? EntryKind::kFolder : EntryKind::kPassedOver;
  }
  return errno == ENOENT ? EntryKind::kPassedOver : EntryKind::kUnreadable;
}

}  // namespace

int platListFolder(const char* hostFolder, EntryTaker take, void* context) {
  DIR* d = OpenListing(ReachFolder(hostFolder));
  if (d == nullptr) return errno == ENOENT || errno == ENOTDIR ? kFindNoFolder : kFindAccessDenied;
  char form[kFindNameSize];
  int result = kFindOk;
  bool lookedAt = false;
  while (result == kFindOk) {
    errno = 0;
    const dirent* e = posixCalls.readdir(d);
    if (e == nullptr) {
      if (errno != 0) result = kFindAccessDenied;  // the listing broke off
      break;
    }
    const std::string_view name(e->d_name);
    platMatchForm(name, form, sizeof form);  // fits: a name is at most NAME_MAX bytes
    result = take(context, {name, {form, name.size()}, KindOf(dirfd(d), *e, lookedAt)});
  }
  posixCalls.closedir(d);
  return result;
}

bool platMatchForm(std::string_view name, char* out, std::size_t size) {
  if (name.size() >= size) return false;
  *std::transform(name.begin(), name.end(), out, AsciiUpper) = '\0';
  return true;
}

bool platFolderId(const char* hostFolder, FolderId& id) {
  struct stat st;
  const At at = ReachFolder(hostFolder);
  const int looked = at.dir == gWorkFd ? posixCalls.fstat(gWorkFd, &st)
                                       : posixCalls.fstatat(at.dir, at.name, &st, 0);
  if (looked != 0) return false;
  id = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  return true;
}

// --- Memory, process -------------------------------------------------------------------------

void platGetMemInfo(DPMI_MEMINFO* info) {
  std::memset(info, 0xFF, sizeof *info);
  struct sysinfo si;
  if (posixCalls.sysinfo(&si) != 0) return;
  const unsigned long long unit = si.mem_unit;
  const unsigned long long freeBytes = si.freeram * unit;
  info->LargestBlockAvail = Clamp32(freeBytes);
  info->MaxLockablePages = Clamp32(freeBytes / kPageSize);
  info->NumFreePages = Clamp32(freeBytes / kPageSize);
  info->TotalPhysicalPages = Clamp32(si.totalram * unit / kPageSize);
  info->PageFilePages = Clamp32(si.totalswap * unit / kPageSize);
  info->MaxUnlockedPages = Clamp32((si.freeram + si.freeswap) * unit / kPageSize);
}

// The arguments are bytes, as the names are, and the terminal shows what it is given.
void platStartUp(int& /*argc*/, char**& /*argv*/) {}

// A terminal window belongs to its shell, which stays when the tool ends.
bool platOwnConsoleWindow() {
  return false;
}

void platWaitForEnter() {}

std::size_t platOpenFileLimit() {
  rlimit limit;
  if (posixCalls.getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return 1024;
  return static_cast<std::size_t>(limit.rlim_cur);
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

namespace {

volatile std::sig_atomic_t gRequest = 0;
volatile std::sig_atomic_t gWaiting = 0;  // in platLockFolder's wait: end at once

// The side runs going on, by process id (0: a free place), to which a request is passed on at
// once: a request sent to this process alone (kill PID) stops every folder in hand, not only
// the one whose lines are being printed. Past kMostPassedOn, the run's loop passes it on.
constexpr int kMostPassedOn = 64;
volatile std::sig_atomic_t gSideRunIds[kMostPassedOn] = {};

void PassOnRequest(int signal) {
  for (const volatile std::sig_atomic_t& id : gSideRunIds)
    if (id != 0) (void)::kill(static_cast<pid_t>(id), signal);  // async-signal-safe, seam or not
}
const char* gEndLine = "";
std::size_t gEndLength = 0;

constexpr int kRequests[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe: notes the first request; ends at once only while nothing is unfinished.
void NoteRequest(int signal) {
  if (gRequest == 0) gRequest = signal;
  PassOnRequest(signal);
  if (gWaiting == 0) return;
  (void)!write(STDOUT_FILENO, gEndLine, gEndLength);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

void BeginWaiting() {
  gWaiting = 1;
  if (gRequest != 0) NoteRequest(gRequest);
}

void EndWaiting() {
  gWaiting = 0;
}

}  // namespace

void platCatchInterrupts(std::string_view endLine) {
  gEndLine = endLine.data();
  gEndLength = endLine.size();
  struct sigaction action = {};
  action.sa_handler = NoteRequest;
  action.sa_flags = SA_RESTART;  // what the request meets goes on
  sigemptyset(&action.sa_mask);
  for (const int signal : kRequests) sigaddset(&action.sa_mask, signal);
  for (const int signal : kRequests) {
    struct sigaction was = {};
    // A request ignored by whoever started the tool (nohup, a background job) stays ignored.
    if (sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

int platInterrupted() {
  return gRequest;
}

void platEndInterrupted(int request) {
  std::fflush(nullptr);
  std::signal(request, SIG_DFL);
  raise(request);
  _exit(128 + request);  // only if the signal could not end it
}

// --- Side runs --------------------------------------------------------------------------------

namespace {

// The run's own arguments, which each side run is started with (kept as the process keeps
// them: nothing is allocated for a run that starts none), and in a side run the descriptor it
// reports on.
int gArgumentCount = 0;
char** gArguments = nullptr;
int gReportFd = -1;

// Where a side run reports: a descriptor that no standard stream is.
constexpr int kReportFd = 3;
constexpr char kReportFdText[] = "3";

// A side run's lines wait in its pipe until their turn comes: a pipe of 1 MiB (Linux's most for
// anyone) holds those of thousands of maps, so that the run seldom waits for its turn to print.
constexpr int kOutputPipeSize = 1 << 20;

bool Pipe(int fds[2]) {
  return posixCalls.pipe2(fds, O_CLOEXEC) == 0;
}

void CloseFd(int& fd) {
  if (fd >= 0) posixCalls.close(fd);
  fd = -1;
}

void KeepSideRunId(pid_t id) {
  for (volatile std::sig_atomic_t& place : gSideRunIds) {
    if (place == 0) {
      place = id;
      return;
    }
  }
}

// Before it is waited for: once it is, its id may be another process's.
void ForgetSideRunId(pid_t id) {
  for (volatile std::sig_atomic_t& place : gSideRunIds)
    if (place == id) place = 0;
}

// Starts the side run with its ends of the pipes as its standard input, output and report.
bool Spawn(SideRun& run, int input, int output, int report) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, report, kReportFd);
  std::vector<char*> argv(static_cast<std::size_t>(gArgumentCount) + 3, nullptr);
  argv[0] = gArguments[0];
  argv[1] = const_cast<char*>(kSideRunArgument);
  argv[2] = const_cast<char*>(kReportFdText);
  std::copy(gArguments + 1, gArguments + gArgumentCount, argv.begin() + 3);
  pid_t pid = 0;
  // This very program, whatever its name on the PATH or in the folder it was started from.
  const int failed =
      posixCalls.posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    errno = failed;
    return false;
  }
  run.process = pid;
  KeepSideRunId(pid);
  return true;
}

}  // namespace

bool platTakeSideRunArguments(int& argc, char**& argv) {
  const bool side = argc >= 3 && std::strcmp(argv[1], kSideRunArgument) == 0;
  if (side) {
    char* end = nullptr;
    const long fd = std::strtol(argv[2], &end, 10);
    gReportFd = *end == '\0' && fd > STDERR_FILENO && fd < INT_MAX ? static_cast<int>(fd) : -1;
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  gArgumentCount = argc;
  gArguments = argv;
  return side;
}

bool platStartSideRun(SideRun& run) {
  int input[2] = {-1, -1}, output[2] = {-1, -1}, report[2] = {-1, -1};
  bool started = Pipe(input) && Pipe(output) && Pipe(report);
  if (started) {
    (void)posixCalls.fcntl(output[0], F_SETPIPE_SZ, kOutputPipeSize);  // else the usual size
    started = Spawn(run, input[0], output[1], report[1]);
  }
  const int error = errno;
  CloseFd(input[0]);
  CloseFd(output[1]);
  CloseFd(report[1]);
  if (!started) {
    CloseFd(input[1]);
    CloseFd(output[0]);
    CloseFd(report[0]);
    errno = error;
    return false;
  }
  run.input = input[1];
  run.output = output[0];
  run.report = report[0];
  return true;
}

long platSideRead(std::intptr_t handle, void* buffer, std::size_t size) {
  ssize_t got = 0;
  do {
    got = posixCalls.read(static_cast<int>(handle), buffer, size);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

int platWaitSideRuns(std::intptr_t output, std::span<const std::intptr_t> reports) {
  std::vector<pollfd> ends(reports.size() + 1);
  ends[0] = {static_cast<int>(output), POLLIN, 0};
  for (std::size_t at = 0; at < reports.size(); ++at)
    ends[at + 1] = {static_cast<int>(reports[at]), POLLIN, 0};
  // The output first: what is there to print goes before a report that came meanwhile.
  for (;;) {
    if (posixCalls.poll(ends.data(), ends.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return -1;  // read the output, which then tells what became of it
    }
    if (ends[0].revents != 0) return -1;
    for (std::size_t at = 1; at < ends.size(); ++at)
      if (ends[at].revents != 0) return static_cast<int>(at - 1);
  }
}

bool platSideWrite(std::intptr_t handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = posixCalls.write(static_cast<int>(handle), bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

void platSideClose(std::intptr_t& handle) {
  int fd = static_cast<int>(handle);
  CloseFd(fd);
  handle = -1;
}

void platStopSideRun(SideRun& run) {
  platSideClose(run.input);
  if (run.process > 0) (void)posixCalls.kill(static_cast<pid_t>(run.process), SIGTERM);
}

int platWaitSideRun(SideRun& run) {
  platSideClose(run.input);
  platSideClose(run.output);
  platSideClose(run.report);
  ForgetSideRunId(static_cast<pid_t>(run.process));
  int status = 0;
  pid_t ended = 0;
  do {
    ended = posixCalls.waitpid(static_cast<pid_t>(run.process), &status, 0);
  } while (ended < 0 && errno == EINTR);
  run.process = -1;
  if (ended < 0) return 128;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

bool platEndedByRequest(int code) {
  return std::any_of(std::begin(kRequests), std::end(kRequests),
                     [code](int request) { return code == 128 + request; });
}

long platReadInput(void* buffer, std::size_t size) {
  return platSideRead(STDIN_FILENO, buffer, size);
}

// SIGTERM comes with the closed input: the signal is the request.
void platWatchInputForStop() {}

bool platWriteReport(std::string_view bytes) {
  std::fflush(stdout);
  (void)posixCalls.close(STDOUT_FILENO);  // the starter reads the lines to their end first
  return gReportFd >= 0 && platSideWrite(gReportFd, bytes);
}

}  // namespace mapup6
