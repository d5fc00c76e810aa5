// badblockfs.cpp - a folder seen through FUSE, read-only, with one bad block: a read of the
// named file that reaches the byte range FROM..TO brings the bytes before the range, and one
// that begins inside it fails with EIO, as a disk with an unreadable sector answers. For the
// tests of reads that fail part-way through a file.
//   usage: badblockfs SOURCE MOUNTPOINT NAME FROM TO   (the file system runs in the background
//          once mounted; unmount it with fusermount -u MOUNTPOINT)
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int gSource = -1;  // the folder shown, open: the daemon leaves the current folder
std::string gBadName;
off_t gBadFrom = 0;
off_t gBadTo = 0;

// The path inside the source folder: FUSE gives them from its root, "/" for the root.
const char* Inside(const char* path) {
  return path[1] != '\0' ? path + 1 : ".";
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* /*fi*/) {
  return fstatat(gSource, Inside(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/,
            fuse_file_info* /*fi*/, fuse_readdir_flags /*flags*/) {
  const int fd = openat(gSource, Inside(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return -EIO;
  }
  while (const dirent* entry = readdir(dir)) fill(buffer, entry->d_name, nullptr, 0, {});
  closedir(dir);
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int fd = openat(gSource, Inside(path), O_RDONLY);
  if (fd < 0) return -errno;
  fi->fh = static_cast<unsigned>(fd);
  fi->direct_io = 1;  // every read reaches Read as the reader asked it, past no cache
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (gBadName == Inside(path) && offset < gBadTo && offset + static_cast<off_t>(size) > gBadFrom) {
    if (offset >= gBadFrom) return -EIO;
    size = static_cast<size_t>(gBadFrom - offset);  // what comes before the bad block
  }
  const ssize_t n = pread(static_cast<int>(fi->fh), buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int Release(const char* /*path*/, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: badblockfs SOURCE MOUNTPOINT NAME FROM TO\n");
    return 2;
  }
  gSource = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (gSource < 0) {
    std::perror(argv[1]);
    return 1;
  }
  gBadName = argv[3];
  gBadFrom = std::strtoll(argv[4], nullptr, 10);
  gBadTo = std::strtoll(argv[5], nullptr, 10);
  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;
  char program[] = "badblockfs";
  char option[] = "-o";
  char options[] = "ro,fsname=badblockfs";
  char* args[] = {program, option, options, argv[2], nullptr};
  return fuse_main(4, args, &ops, nullptr);
}
