// Every failure point of a batch on disk, through the system-call seam: the Nth call of one
// kind fails, once or from then on, for N from 1 until the batch completes without reaching
// it; also on file systems without a never-replace rename and without hard links. After each
// run every map is whole under its own name, or between its renames (the original as the
// backup, the whole new map as the temporary file), and the error names a step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "convert.h"
#include "mapgen.h"
#include "mapup6.h"
#include "posix_calls.h"
#include "support/capturedconsole.h"
#include "support/errorcapture.h"
#include "support/testutil.h"

namespace {

using namespace mapup6;
using capturedconsole::QuietConsole;
using errorcapture::raised;
using testutil::Bytes;

enum Op {
  kOpen,
  kRead,
  kWrite,
  kClose,
  kFstat,
  kStat,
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
  kOpendir,
  kOpCount
};
const char* const kOpNames[kOpCount] = {
    "open",   "read",       "write",     "close",     "fstat",  "stat",  "renameat2",
    "link",   "rename",     "unlink",    "fchmod",    "fchown", "fsync", "sync_file_range",
    "syncfs", "llistxattr", "lgetxattr", "fsetxattr", "opendir"};

// What the file system lacks, as a file system that lacks it answers.
enum class FileSystem { kFull, kNoNoReplace, kNoLinks };

struct Plan {
  Op op = kOpCount;
  int n = 0;
  bool persistent = false;
  FileSystem fs = FileSystem::kFull;
};
Plan plan;
int calls[kOpCount];
bool injected = false;

// Counts the call; true when it is to fail, with errno set as a failing disk would.
bool Fail(Op op) {
  const int c = ++calls[op];
  if (op != plan.op || c < plan.n || (c > plan.n && !plan.persistent)) return false;
  injected = true;
  errno = op == kWrite ? ENOSPC : EIO;
  return true;
}

int Open(const char* p, int f, mode_t m) {
  return Fail(kOpen) ? -1 : kRealPosixCalls.open(p, f, m);
}
ssize_t Read(int fd, void* b, size_t n) {
  return Fail(kRead) ? -1 : kRealPosixCalls.read(fd, b, n);
}
ssize_t Write(int fd, const void* b, size_t n) {
  return Fail(kWrite) ? -1 : kRealPosixCalls.write(fd, b, n);
}
int Close(int fd) {
  if (!Fail(kClose)) return kRealPosixCalls.close(fd);
  kRealPosixCalls.close(fd);  // the handle is gone either way, as on a real failure
  errno = EIO;
  return -1;
}
int Fstat(int fd, struct stat* st) {
  return Fail(kFstat) ? -1 : kRealPosixCalls.fstat(fd, st);
}
int Stat(const char* p, struct stat* st) {
  return Fail(kStat) ? -1 : kRealPosixCalls.stat(p, st);
}
int Renameat2(int d1, const char* a, int d2, const char* b, unsigned flags) {
  if (Fail(kRenameat2)) return -1;
  if (plan.fs != FileSystem::kFull) return errno = EINVAL, -1;
  return kRealPosixCalls.renameat2(d1, a, d2, b, flags);
}
int Link(const char* a, const char* b) {
  if (Fail(kLink)) return -1;
  if (plan.fs == FileSystem::kNoLinks) return errno = EPERM, -1;
  return kRealPosixCalls.link(a, b);
}
int Rename(const char* a, const char* b) {
  return Fail(kRename) ? -1 : kRealPosixCalls.rename(a, b);
}
int Unlink(const char* p) {
  return Fail(kUnlink) ? -1 : kRealPosixCalls.unlink(p);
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
ssize_t Listxattr(const char* p, char* names, size_t n) {
  return Fail(kListxattr) ? -1 : kRealPosixCalls.llistxattr(p, names, n);
}
ssize_t Getxattr(const char* p, const char* name, void* v, size_t n) {
  return Fail(kGetxattr) ? -1 : kRealPosixCalls.lgetxattr(p, name, v, n);
}
int Setxattr(int fd, const char* name, const void* v, size_t n, int flags) {
  return Fail(kSetxattr) ? -1 : kRealPosixCalls.fsetxattr(fd, name, v, n, flags);
}
DIR* Opendir(const char* p) {
  return Fail(kOpendir) ? nullptr : kRealPosixCalls.opendir(p);
}

constexpr PosixCalls kFaultyCalls = {
    Open,   Read,   Write, Close,         Fstat,  Stat,      Renameat2, Link,     Rename, Unlink,
    Fchmod, Fchown, Fsync, SyncFileRange, Syncfs, Listxattr, Getxattr,  Setxattr, Opendir};

struct Map {
  std::string name;
  Bytes v5, v6;
};

std::vector<Map> MakeBatch() {
  std::vector<Map> batch;
  for (int i = 0; i < 3; ++i) {
    Bytes v5 = mapgen::RandomMap(40 + i, 10 + i, 40, 12, 1 + i).Image();
    Bytes copy = v5;
    MapImage out;
    EXPECT_EQ(ConvertImage(copy.data(), static_cast<slong>(copy.size()), out),
              Conversion::kConverted);
    batch.push_back(
        {"MAP" + std::to_string(i), v5, Bytes(out.bytes.get(), out.bytes.get() + out.length)});
  }
  return batch;
}

// The steps whose failure the tool reports; a failed close after reading loses nothing and a
// refused change of owner or of an extended attribute is normal, so those are not errors.
const std::set<slong> kFailureLines = {394, 688, 791, 796, 799, 800, 802, 804};
// The folder's flush fails after the renames: the map is converted, but not reported so.
constexpr slong kFolderFlushLine = 804;

class FailPointTest : public ::testing::Test {
 protected:
  void TearDown() override { posixCalls = kRealPosixCalls; }

  /// Runs the batch under `plan` in a fresh folder, stopping where the tool would, and
  /// checks what is left. Returns how many calls of the planned kind the run made.
  int RunOnce() {
    testutil::TempDir dir;
    for (const Map& m : batch_) testutil::WriteBytes(dir / (m.name + ".MAP"), m.v5);
    capture_.Reset();
    injected = false;
    std::fill(std::begin(calls), std::end(calls), 0);
    {
      QuietConsole quiet;
      posixCalls = kFaultyCalls;
      for (const Map& m : batch_) {
        ProcessFile((dir / (m.name + ".MAP")).c_str(), dir.path().size() + 1);
        if (raised.count > 0) break;  // the default handler ends the run here
      }
      posixCalls = kRealPosixCalls;
    }
    Check(dir);
    return plan.op < kOpCount ? calls[plan.op] : 0;
  }

  /// Queues what `mapup6 *` queues in `dir` and converts it through `calls`, stopping at the
  /// first error as the tool does.
  void RunAsTheTool(const testutil::TempDir& dir, const PosixCalls& with) {
    capture_.Reset();
    QuietConsole quiet;
    const FNODE* last = &head;
    while (last->next != &head) last = last->next;
    posixCalls = with;
    ProcessArgument((dir / "*").c_str());
    ProcessQueue(last);
    posixCalls = kRealPosixCalls;
  }

  /// The map whole under its own name, the original or the new map, or between its renames;
  /// beside it may be the trace of a two-step rename cut short: a second name of the same
  /// file, or an empty file.
  static bool Whole(const testutil::TempDir& dir, const Map& m) {
    const auto files = testutil::Snapshot(dir.path());
    auto file = [&](const char* ext) {
      const auto it = files.find(m.name + ext);
      return it == files.end() ? nullptr : &it->second;
    };
    auto absentOrTrace = [&](const char* ext, const char* of) {
      struct stat a, b;
      if (lstat((dir / (m.name + ext)).c_str(), &a) != 0) return true;
      return a.st_size == 0 || (lstat((dir / (m.name + of)).c_str(), &b) == 0 &&
                                a.st_ino == b.st_ino && a.st_dev == b.st_dev);
    };
    const Bytes *map = file(".MAP"), *backup = file(".MA5"), *temp = file(".MU~");
    const bool tempIsPart = !temp || (temp->size() <= m.v6.size() &&
                                      std::equal(temp->begin(), temp->end(), m.v6.begin()));
    return (map && *map == m.v5 && absentOrTrace(".MA5", ".MAP") && tempIsPart) ||
           (map && *map == m.v6 && backup && *backup == m.v5 && absentOrTrace(".MU~", ".MAP")) ||
           (absentOrTrace(".MAP", ".MU~") && backup && *backup == m.v5 && temp && *temp == m.v6);
  }

  void Check(const testutil::TempDir& dir) {
    const auto files = testutil::Snapshot(dir.path());
    const bool unlinkFailed = injected && plan.op == kUnlink;
    EXPECT_TRUE(raised.count == 0 || injected) << "an error with nothing failed";
    if (raised.count > 0) {
      EXPECT_EQ(kFailureLines.count(raised.line), 1u) << raised.line;
    }
    bool stopped = false;  // maps after the one that failed are not touched
    bool whole = true;
    for (const Map& m : batch_) {
      SCOPED_TRACE(m.name);
      auto file = [&](const char* ext) {
        const auto it = files.find(m.name + ext);
        return it == files.end() ? nullptr : &it->second;
      };
      const Bytes *map = file(".MAP"), *backup = file(".MA5"), *temp = file(".MU~");
      const bool converted = map && *map == m.v6 && backup && *backup == m.v5;
      const bool original = map && *map == m.v5;
      const bool between = !map && backup && *backup == m.v5 && temp && *temp == m.v6;
      whole = whole && (converted || original || between);
      EXPECT_TRUE(converted || original || between) << "map lost";
      if (stopped) {
        EXPECT_TRUE(original && !backup && !temp) << "a map after the failure was touched";
      }
      stopped = stopped || !converted;
      if (!unlinkFailed) {
        EXPECT_TRUE(!temp || between) << "temporary file left";
        EXPECT_TRUE(converted || !backup || between) << "backup beside the original";
      }
    }
    // A map left unconverted always has its error. With unlink failing, a rename done by
    // link and unlink cannot drop the temporary name: the map is converted, and reported not.
    EXPECT_TRUE(!stopped || raised.count > 0) << "a map not converted without an error";
    if (!unlinkFailed && raised.line != kFolderFlushLine) {
      EXPECT_TRUE(stopped || raised.count == 0) << "an error for nothing";
    }
    lost_ += !whole;
  }

  std::vector<Map> batch_ = MakeBatch();
  errorcapture::CaptureErrors capture_;
  int lost_ = 0;
};

TEST_F(FailPointTest, EveryCallFailingOnceOrFromThenOn) {
  const std::pair<FileSystem, const char*> systems[] = {
      {FileSystem::kFull, "full"},
      {FileSystem::kNoNoReplace, "no never-replace rename"},
      {FileSystem::kNoLinks, "no never-replace rename, no hard links"}};
  int runs = 0;
  for (const auto& [fs, fsName] : systems) {
    for (int op = 0; op < kOpCount; ++op) {
      for (bool persistent : {false, true}) {
        SCOPED_TRACE(std::string(fsName) + ", " + kOpNames[op] +
                     (persistent ? ", from then on" : ", once"));
        for (int n = 1;; ++n) {
          SCOPED_TRACE(n);
          plan = {static_cast<Op>(op), n, persistent, fs};
          ++runs;
          if (RunOnce() < n) break;  // the batch completed before the Nth call
        }
      }
    }
  }
  std::printf("[ figures  ] %d failure points tried, %d maps lost\n", runs, lost_);
}

// A folder as an interrupted run left it (a part of a new map beside its original, a whole
// new map beside its backup, a map not reached), converted as `mapup6 *` would with the Nth
// call failing, also on file systems without a never-replacing rename or hard links: no map
// is ever lost, and a second run without failures finishes them all.
TEST_F(FailPointTest, EveryCallFailingWhileARunFinishesAnInterruptedOne) {
  const Map& p = batch_[0];
  const Map& w = batch_[1];
  const Map& n = batch_[2];
  const std::map<std::string, Bytes> left = {
      {p.name + ".MAP", p.v5},
      {p.name + ".MU~", Bytes(p.v6.begin(), p.v6.begin() + 200)},
      {w.name + ".MA5", w.v5},
      {w.name + ".MU~", w.v6},
      {n.name + ".MAP", n.v5}};
  int runs = 0, lost = 0;
  for (FileSystem fs : {FileSystem::kFull, FileSystem::kNoNoReplace, FileSystem::kNoLinks}) {
    for (int op = 0; op < kOpCount; ++op) {
      // A folder that cannot be read ends the run at its search, before any map is touched,
      // and the process with it: the tool tests show that.
      if (op == kOpendir) continue;
      for (bool persistent : {false, true}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(fs)) + ", " + kOpNames[op] +
                     (persistent ? ", from then on" : ", once"));
        for (int at = 1;; ++at) {
          SCOPED_TRACE(at);
          testutil::TempDir dir;
          for (const auto& [name, bytes] : left) testutil::WriteBytes(dir / name, bytes);
          plan = {static_cast<Op>(op), at, persistent, fs};
          std::fill(std::begin(calls), std::end(calls), 0);
          RunAsTheTool(dir, kFaultyCalls);
          ++runs;
          for (const Map& m : batch_) {
            const bool whole = Whole(dir, m);
            EXPECT_TRUE(whole) << m.name << " lost";
            lost += !whole;
          }
          RunAsTheTool(dir, kRealPosixCalls);
          EXPECT_EQ(raised.count, 0) << "the second run stopped at " << raised.line;
          const auto after = testutil::Snapshot(dir.path());
          for (const Map& m : batch_) {
            EXPECT_TRUE(after.count(m.name + ".MAP") && after.at(m.name + ".MAP") == m.v6 &&
                        after.count(m.name + ".MA5") && after.at(m.name + ".MA5") == m.v5 &&
                        !after.count(m.name + ".MU~"))
                << m.name << " not finished by the second run";
          }
          if (calls[op] < at) break;  // the run made fewer such calls: nothing more to fail
        }
      }
    }
  }
  std::printf("[ figures  ] %d failure points tried while finishing, %d maps lost\n", runs, lost);
}

TEST_F(FailPointTest, FallbacksConvertTheBatchWhenNothingFails) {
  for (FileSystem fs : {FileSystem::kNoNoReplace, FileSystem::kNoLinks}) {
    plan = {kOpCount, 0, false, fs};
    RunOnce();
    EXPECT_GT(calls[kRenameat2], 0);
    EXPECT_EQ(calls[kLink] > 0, true);
    EXPECT_EQ(calls[kRename] > 0, fs == FileSystem::kNoLinks);  // over the placeholder
    EXPECT_EQ(raised.count, 0);
  }
}

}  // namespace
