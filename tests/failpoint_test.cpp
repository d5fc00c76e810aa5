// Every failure point of a batch on disk, through the system-call seam: the Nth call of one
// kind fails, once or from then on, for N from 1 until the batch completes without reaching
// it; also on file systems without a never-replace rename and without hard links. The batch
// is queued as names given one by one are, searches included, and converted through the
// queue as one group. After each run every map is whole under its own name, or between its
// renames (the original as the backup, the whole new map as the temporary file), the error
// names a step, and "OK." is said of converted maps only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "convert.h"
#include "folderlock.h"
#include "listing.h"
#include "mapgen.h"
#include "maprules.h"
#include "mapup6.h"
#include "options.h"
#include "posix_calls.h"
#include "support/capturedconsole.h"
#include "support/errorcapture.h"
#include "support/faultyseam.h"
#include "support/testutil.h"

namespace {

using namespace mapup6;
using capturedconsole::CapturedConsole;
using capturedconsole::QuietConsole;
using errorcapture::raised;
using faultyseam::Call;
using faultyseam::FileSystem;
using faultyseam::kCallCount;
using faultyseam::kCallNames;
using faultyseam::Plan;
using testutil::Bytes;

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
  void SetUp() override { listForget(); }
  void TearDown() override {
    posixCalls = kRealPosixCalls;
    listForget();
  }

  /// Writes the batch into `dir`, each original with an extended attribute where the file
  /// system keeps one, so that the copy of attributes is swept too.
  void WriteBatch(const testutil::TempDir& dir) {
    for (const Map& m : batch_) {
      const std::string path = dir / (m.name + ".MAP");
      testutil::WriteBytes(path, m.v5);
      attributed_ = setxattr(path.c_str(), "user.mapup6.sweep", "s", 1, 0) == 0;
    }
  }

  /// Runs the batch under `plan` in a fresh folder, its maps named one by one as a shell
  /// expands "MAP*" and converted through the queue, and checks what is left. Returns how
  /// many calls of the planned kind the run made.
  int RunOnce(const Plan& plan, bool keepGoing = false) {
    testutil::TempDir dir;
    WriteBatch(dir);
    gOptions.keepGoing = keepGoing;
    capture_.Reset();
    listForget();
    std::string out;
    {
      CapturedConsole console;
      const QueuePlace last = queueEnd();
      const faultyseam::Faulty seam(plan);
      for (const Map& m : batch_) ProcessArgument((dir / (m.name + ".MAP")).c_str(), kMapRules);
      ProcessQueue(last);
      out = console.Text();
    }
    gOptions = {};
    listForget();
    if (keepGoing) {
      CheckKeptGoing(dir, plan, out);
    } else {
      Check(dir, plan, out);
    }
    return plan.call < kCallCount ? faultyseam::Count(plan.call) : 0;
  }

  /// Queues what `mapup6 *` queues in `dir` and converts it, stopping at the first error as
  /// the tool does.
  static void RunAsTheTool(const testutil::TempDir& dir) {
    QuietConsole quiet;
    const QueuePlace last = queueEnd();
    ProcessArgument((dir / "*").c_str(), kMapRules);
    ProcessQueue(last);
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

  void Check(const testutil::TempDir& dir, const Plan& plan, const std::string& out) {
    const auto files = testutil::Snapshot(dir.path());
    const bool injected = faultyseam::Injected();
    // With unlink failing, or fstatat, which tells a temporary file of the run's own from
    // another's, the run's new files may stay beside their originals, for a second run.
    const bool unlinkFailed =
        injected && (plan.call == faultyseam::kUnlink || plan.call == faultyseam::kFstatat);
    EXPECT_TRUE(raised.count == 0 || injected) << "an error with nothing failed";
    // A folder that cannot be opened is named and left alone: none of its maps is touched.
    const bool skipped = FolderSkipped(out);
    EXPECT_TRUE(!skipped || injected) << "a folder skipped with nothing failed";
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
      // A map after it was at most staged: with unlink failing, its new file stays too.
      if (stopped) {
        EXPECT_TRUE(original && !backup && (!temp || unlinkFailed))
            << "a map after the failure was touched";
      }
      stopped = stopped || !converted;
      if (!unlinkFailed) {
        EXPECT_TRUE(!temp || between) << "temporary file left";
        EXPECT_TRUE(converted || !backup || between) << "backup beside the original";
      }
      const std::string path = dir / (m.name + ".MAP");
      std::string okLine = path;
      okLine += " => " + path + " OK.\n";
      const bool ok = out.find(okLine) != std::string::npos;
      EXPECT_TRUE(!ok || (converted && !temp)) << "OK. for a map not converted";
      EXPECT_TRUE(ok || raised.count > 0 || skipped) << "neither OK. nor an error";
      EXPECT_TRUE(!skipped || (original && !backup && !temp))
          << "a map of a skipped folder touched";
    }
    // A map left unconverted always has its error. With unlink failing, a rename done by
    // link and unlink cannot drop the temporary name: the map is converted, and reported not.
    EXPECT_TRUE(!stopped || raised.count > 0 || skipped) << "a map not converted without an error";
    if (!unlinkFailed && raised.line != kFolderFlushLine) {
      EXPECT_TRUE(stopped || raised.count == 0) << "an error for nothing";
    }
    lost_ += !whole;
  }

  // Under -k a map's own error leaves that map as it was and the run goes on: every map is
  // whole and has exactly one line, converted with "OK." or as it was with its error. Only an
  // error of the run itself (raised to the handler that -k replaced) may end it first.
  void CheckKeptGoing(const testutil::TempDir& dir, const Plan& plan, const std::string& out) {
    const auto files = testutil::Snapshot(dir.path());
    const bool ended = raised.count > 0 || FolderSkipped(out);
    const bool unlinkFailed = faultyseam::Injected() && (plan.call == faultyseam::kUnlink ||
                                                         plan.call == faultyseam::kFstatat);
    for (const Map& m : batch_) {
      SCOPED_TRACE(m.name);
      const std::string path = dir / (m.name + ".MAP");
      int lines = 0;
      for (std::size_t at = 0; (at = out.find(path + " ", at)) != std::string::npos; ++at)
        lines += at == 0 || out[at - 1] == '\n';
      auto file = [&](const char* ext) {
        const auto it = files.find(m.name + ext);
        return it == files.end() ? nullptr : &it->second;
      };
      const Bytes *map = file(".MAP"), *backup = file(".MA5"), *temp = file(".MU~");
      const bool converted = map && *map == m.v6 && backup && *backup == m.v5 && !temp;
      const bool asItWas = map && *map == m.v5 && !backup && (!temp || unlinkFailed);
      std::string okLine = path;
      okLine += " => " + path + " OK.\n";
      const bool ok = out.find(okLine) != std::string::npos;
      const bool whole = Whole(dir, m);
      EXPECT_TRUE(whole) << "map lost";
      lost_ += !whole;
      EXPECT_TRUE(!ok || converted) << "OK. for a map not converted";
      if (ended) {
        EXPECT_LE(lines, 1) << out;
      } else {
        EXPECT_EQ(lines, 1) << out;
        EXPECT_TRUE(ok ? converted : asItWas) << "a failed map not as it was\n" << out;
      }
    }
  }

  static bool FolderSkipped(const std::string& out) {
    return out.find(" cannot be opened: skipped (") != std::string::npos;  // with its reason
  }

  std::vector<Map> batch_ = MakeBatch();
  errorcapture::CaptureErrors capture_;
  bool attributed_ = false;
  int lost_ = 0;
};

TEST_F(FailPointTest, EveryCallFailingOnceOrFromThenOn) {
  const std::pair<FileSystem, const char*> systems[] = {
      {FileSystem::kFull, "full"},
      {FileSystem::kNoNoReplace, "no never-replace rename"},
      {FileSystem::kNoLinks, "no never-replace rename, no hard links"}};
  int runs = 0;
  int most[kCallCount] = {};  // the most calls of each kind a run made
  for (const auto& [fs, fsName] : systems) {
    for (int call = 0; call < kCallCount; ++call) {
      for (bool persistent : {false, true}) {
        SCOPED_TRACE(std::string(fsName) + ", " + kCallNames[call] +
                     (persistent ? ", from then on" : ", once"));
        for (int n = 1;; ++n) {
          SCOPED_TRACE(n);
          ++runs;
          const int made = RunOnce({static_cast<Call>(call), n, persistent, fs});
          most[call] = std::max(most[call], made);
          if (made < n) break;  // the batch completed before the Nth call
        }
      }
    }
  }
  // Every call of the platform that a run makes reaches the seam, and so was failed above.
  // A run makes no memory report, and flushes a file system only in place of a folder that may
  // be entered but not read (the tool tests show that one).
  std::set<Call> notInARun = {faultyseam::kSysinfo, faultyseam::kSyncfs};
  if (!attributed_) {  // no attribute to read or to set
    std::printf("[ note     ] the scratch folder keeps no user attributes\n");
    notInARun.insert({faultyseam::kGetxattr, faultyseam::kSetxattr});
  }
  for (int call = 0; call < kCallCount; ++call) {
    EXPECT_EQ(most[call] > 0, notInARun.count(static_cast<Call>(call)) == 0)
        << kCallNames[call] << (most[call] > 0 ? " made" : " never made") << " in a run";
  }
  std::printf("[ figures  ] %d failure points tried, %d maps lost\n", runs, lost_);
}

// The same sweep under -k, on a full file system: a failure at any call ends at most the map
// whose step it was, or the run when it is the run's own; no map is lost or left without its
// line.
TEST_F(FailPointTest, EveryCallFailingOnceOrFromThenOnUnderKeepGoing) {
  int runs = 0;
  for (int call = 0; call < kCallCount; ++call) {
    for (bool persistent : {false, true}) {
      SCOPED_TRACE(std::string(kCallNames[call]) + (persistent ? ", from then on" : ", once"));
      for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        ++runs;
        if (RunOnce({static_cast<Call>(call), n, persistent}, true) < n) break;
      }
    }
  }
  std::printf("[ figures  ] %d failure points tried under -k, %d maps lost\n", runs, lost_);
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
  // A folder whose listing fails ends the run at its search, before any map is touched, and
  // the process with it: the test below shows that.
  const std::set<Call> atTheSearch = {faultyseam::kFcntl, faultyseam::kOpendir,
                                      faultyseam::kReaddir, faultyseam::kFstatat};
  int runs = 0, lost = 0;
  for (FileSystem fs : {FileSystem::kFull, FileSystem::kNoNoReplace, FileSystem::kNoLinks}) {
    for (int call = 0; call < kCallCount; ++call) {
      if (atTheSearch.count(static_cast<Call>(call))) continue;
      for (bool persistent : {false, true}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(fs)) + ", " + kCallNames[call] +
                     (persistent ? ", from then on" : ", once"));
        for (int at = 1;; ++at) {
          SCOPED_TRACE(at);
          testutil::TempDir dir;
          for (const auto& [name, bytes] : left) testutil::WriteBytes(dir / name, bytes);
          capture_.Reset();
          listForget();
          int made = 0;
          {
            const faultyseam::Faulty seam({static_cast<Call>(call), at, persistent, fs});
            RunAsTheTool(dir);
            made = faultyseam::Count(static_cast<Call>(call));
          }
          ++runs;
          for (const Map& m : batch_) {
            const bool whole = Whole(dir, m);
            EXPECT_TRUE(whole) << m.name << " lost";
            lost += !whole;
          }
          capture_.Reset();
          listForget();
          RunAsTheTool(dir);
          EXPECT_EQ(raised.count, 0) << "the second run stopped at " << raised.line;
          const auto after = testutil::Snapshot(dir.path());
          for (const Map& m : batch_) {
            EXPECT_TRUE(after.count(m.name + ".MAP") && after.at(m.name + ".MAP") == m.v6 &&
                        after.count(m.name + ".MA5") && after.at(m.name + ".MA5") == m.v5 &&
                        !after.count(m.name + ".MU~"))
                << m.name << " not finished by the second run";
          }
          if (made < at) break;  // the run made fewer such calls: nothing more to fail
        }
      }
    }
  }
  std::printf("[ figures  ] %d failure points tried while finishing, %d maps lost\n", runs, lost);
}

// The search of `mapup6 *` in a folder that cannot be opened, whose read breaks off, or one of
// whose entries cannot be looked at, at each such call in turn: the run ends there with the
// folder's message, exit code 1, every map as it was.
TEST_F(FailPointTest, AFolderWhoseListingFailsEndsTheRunAtItsSearch) {
  testutil::TempDir dir;
  WriteBatch(dir);
  const auto before = testutil::Snapshot(dir.path());
  for (Call call :
       {faultyseam::kFcntl, faultyseam::kOpendir, faultyseam::kReaddir, faultyseam::kFstatat}) {
    int entering = 0, calls = 0;  // made as the run enters the folder, and by the search alone
    {
      const std::string folder = dir.path() + "/";
      const faultyseam::Faulty seam;
      enterFolder(folder, folder);  // as the run reaches it, its lock taken
      entering = faultyseam::Count(call);
      find_t info;
      listFindFirst((dir / "*").c_str(), &info);
      platFindClose(&info);
      calls = faultyseam::Count(call) - entering;
      listForget();
      leaveFolder();
    }
    ASSERT_GT(calls, 0) << kCallNames[call];
    for (int n = entering + 1; n <= entering + calls; ++n) {
      SCOPED_TRACE(std::string(kCallNames[call]) + " " + std::to_string(n));
      std::fflush(stdout);
      EXPECT_EXIT(
          {
            dup2(STDERR_FILENO, STDOUT_FILENO);  // the message, where the death test sees it
            const faultyseam::Faulty seam({call, n});
            const QueuePlace last = queueEnd();
            ProcessArgument((dir / "*").c_str(), kMapRules);
            ProcessQueue(last);
          },
          testing::ExitedWithCode(1), "^Folder cannot be read: " + dir.path() + "/\n$");
      EXPECT_EQ(testutil::Snapshot(dir.path()), before);
    }
  }
}

TEST_F(FailPointTest, FallbacksConvertTheBatchWhenNothingFails) {
  for (FileSystem fs : {FileSystem::kNoNoReplace, FileSystem::kNoLinks}) {
    RunOnce({.fs = fs});
    EXPECT_GT(faultyseam::Count(faultyseam::kRenameat2), 0);
    EXPECT_GT(faultyseam::Count(faultyseam::kLink), 0);
    // Over the placeholder.
    EXPECT_EQ(faultyseam::Count(faultyseam::kRename) > 0, fs == FileSystem::kNoLinks);
    EXPECT_EQ(raised.count, 0);
  }
}

}  // namespace
