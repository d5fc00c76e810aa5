// The last steps of a conversion on disk, with system calls made to fail through the seam:
// after every failure the map is whole under its own name and nothing else is left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "folderlock.h"
#include "mapgen.h"
#include "mapup6.h"
#include "posix_calls.h"
#include "support/errorcapture.h"
#include "support/testutil.h"

namespace {

using namespace mapup6;
using errorcapture::raised;

// Which call fails, and on which of its calls (1 = the first).
enum class Call { kOpen, kWrite, kClose, kFchmod, kRenameat2, kFsync };
Call failingCall;
int failOnCall = 0;
int callsSoFar = 0;

bool FailNow(Call call) {
  if (call != failingCall || ++callsSoFar != failOnCall) return false;
  errno = EIO;
  return true;
}

int Open(const char* p, int f, mode_t m) {
  return FailNow(Call::kOpen) ? -1 : kRealPosixCalls.open(p, f, m);
}
ssize_t Write(int fd, const void* b, size_t n) {
  return FailNow(Call::kWrite) ? -1 : kRealPosixCalls.write(fd, b, n);
}
int Close(int fd) {
  if (!FailNow(Call::kClose)) return kRealPosixCalls.close(fd);
  kRealPosixCalls.close(fd);  // the handle is gone either way, as on a real failure
  errno = EIO;
  return -1;
}
int Fchmod(int fd, mode_t m) {
  return FailNow(Call::kFchmod) ? -1 : kRealPosixCalls.fchmod(fd, m);
}
int Renameat2(int fd1, const char* a, int fd2, const char* b, unsigned flags) {
  return FailNow(Call::kRenameat2) ? -1 : kRealPosixCalls.renameat2(fd1, a, fd2, b, flags);
}

int Fsync(int fd) {
  return FailNow(Call::kFsync) ? -1 : kRealPosixCalls.fsync(fd);
}

class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    posixCalls.open = Open;
    posixCalls.write = Write;
    posixCalls.close = Close;
    posixCalls.fchmod = Fchmod;
    posixCalls.renameat2 = Renameat2;
    posixCalls.fsync = Fsync;
  }
  void TearDown() override { posixCalls = kRealPosixCalls; }
  errorcapture::CaptureErrors capture_;
};

// After the renames the map is converted, but a folder that cannot be flushed may lose them
// in a power cut: the run ends with its error, never with "OK.".
TEST_F(CommitTest, AFolderThatCannotBeFlushedIsAnErrorAfterTheRenames) {
  testutil::TempDir dir;
  const std::string map = dir / "LEVEL1.MAP";
  const testutil::Bytes original = mapgen::WorkedExample().Image();
  testutil::WriteBytes(map, original);
  failingCall = Call::kFsync;
  failOnCall = 2;
  callsSoFar = 0;
  ProcessFile(map.c_str(), dir.path().size() + 1);
  std::fflush(stdout);
  EXPECT_EQ(raised.line, 804);
  const auto files = testutil::Snapshot(dir.path());
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("LEVEL1.MA5"), original);
}

TEST_F(CommitTest, EveryFailureLeavesTheOriginalAloneUnderItsName) {
  struct Case {
    const char* name;
    Call call;
    int onCall;
    slong line;
  };
  const Case cases[] = {
      {"opening the folder for its lock", Call::kOpen, 1, 0},  // it goes on without the lock
      {"opening the map", Call::kOpen, 2, 394},
      {"creating the new file", Call::kOpen, 3, 796},
      {"writing the new file", Call::kWrite, 1, 799},
      {"closing the map after reading", Call::kClose, 1, 0},  // nothing is lost: not an error
      {"closing the new file", Call::kClose, 2, 799},
      {"giving it the original's mode", Call::kFchmod, 1, 799},
      {"renaming the original to its backup", Call::kRenameat2, 1, 791},
      {"renaming the new file into place", Call::kRenameat2, 2, 802},
      {"flushing the new file to the device", Call::kFsync, 1, 800},
  };
  const testutil::Bytes original = mapgen::WorkedExample().Image();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    const std::string map = dir / "LEVEL1.MAP";
    testutil::WriteBytes(map, original);
    capture_.Reset();
    lockRelease();  // each case takes its folder's lock afresh, with the same calls
    failingCall = c.call;
    failOnCall = c.onCall;
    callsSoFar = 0;
    ProcessFile(map.c_str(), dir.path().size() + 1);
    std::fflush(stdout);
    if (c.line == 0) {
      EXPECT_EQ(raised.count, 0);
      EXPECT_EQ(testutil::Snapshot(dir.path()).size(), 2u);
      continue;
    }
    EXPECT_EQ(raised.line, c.line);
    const auto files = testutil::Snapshot(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.at("LEVEL1.MAP"), original);
  }
}

}  // namespace
