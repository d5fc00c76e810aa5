// Every failure point of a batch on disk, through the system-call seam: the Nth call of one
// kind fails, once or from then on, for N from 1 until the batch completes without reaching
// it; also on file systems without a never-replace rename and without hard links. The batch
// is queued as names given one by one are, searches included, and converted through the
// queue as one group; or, converted first, restored so. After each run every map is whole
// under its own name, or between its renames (the original as the backup, the whole new map
// as the temporary file or set aside), the error names a step, a map's line says it is done
// only of maps done, and a second run of the same kind finishes them all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
#include "restorerun.h"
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

// A kind of run swept: the conversion of the batch, or the restore of the batch converted.
struct Kind {
  bool restore;
  const char* temp;  // the name of the map's second file between its renames
  // The steps whose failure the run reports; a failed close after reading loses nothing and a
  // refused change of owner or of an extended attribute is normal, so those are not errors.
  std::set<slong> failureLines;
  // The folder's flush fails after the renames: the map is done, but not reported so.
  slong folderFlushLine;
};

const Kind kConversion = {false, ".MU~", {394, 688, 791, 796, 799, 800, 802, 804}, 804};
// The backup's read is a step of the restore too (822), and each of its disk steps has its own.
const Kind kRestore = {true, ".MR~", {394, 688, 811, 812, 813, 815, 816, 822}, 815};
constexpr slong kNoBackupLine = 820;

class FailPointTest : public ::testing::Test {
 protected:
  void SetUp() override { listForget(); }
  void TearDown() override {
    posixCalls = kRealPosixCalls;
    listForget();
  }

  /// Writes the batch into `dir`, each original with an extended attribute where the file
  /// system keeps one, so that the copy of attributes is swept too; for a restore, converts it
  /// with nothing failing.
  void WriteBatch(const testutil::TempDir& dir) {
    for (const Map& m : batch_) {
      const std::string path = dir / (m.name + ".MAP");
      testutil::WriteBytes(path, m.v5);
      attributed_ = setxattr(path.c_str(), "user.mapup6.sweep", "s", 1, 0) == 0;
    }
    if (!kind_.restore) return;
    capture_.Reset();
    RunAsTheTool(dir, kConversion);
    ASSERT_EQ(raised.count, 0) << raised.line;
  }

  /// Runs the queue from `last` on as a run of `kind` does.
  static void RunQueue(const Kind& kind, QueuePlace last) {
    gOptions.restore = kind.restore;
    if (kind.restore) {
      RestoreQueue(last);
    } else {
      ProcessQueue(last);
    }
    gOptions.restore = false;
  }

  /// Runs the batch under `plan` in a fresh folder, its maps named one by one as a shell
  /// expands "MAP*" and converted or restored through the queue, and checks what is left, and
  /// what a second run leaves. Returns how many calls of the planned kind the run made.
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
      RunQueue(kind_, last);
      out = console.Text();
    }
    const int made = plan.call < kCallCount ? faultyseam::Count(plan.call) : 0;
    gOptions = {};
    listForget();
    if (keepGoing) {
      CheckKeptGoing(dir, plan, out);
    } else {
      Check(dir, plan, out);
    }
    CheckFinishedByASecondRun(dir);
    return made;
  }

  /// Queues what `mapup6 *` queues in `dir` and converts or restores it as `kind` does,
  /// stopping at the first error as the tool does.
  static void RunAsTheTool(const testutil::TempDir& dir, const Kind& kind = kConversion) {
    QuietConsole quiet;
    const QueuePlace last = queueEnd();
    ProcessArgument((dir / "*").c_str(), kMapRules);
    RunQueue(kind, last);
    listForget();
  }

  /// A second run with nothing failing leaves every map done, and nothing else.
  void CheckFinishedByASecondRun(const testutil::TempDir& dir) {
    capture_.Reset();
    RunAsTheTool(dir, kind_);
    EXPECT_EQ(raised.count, 0) << "the second run stopped at " << raised.line;
    std::map<std::string, Bytes> done;
    for (const Map& m : batch_) {
      done[m.name + ".MAP"] = kind_.restore ? m.v5 : m.v6;
      if (!kind_.restore) done[m.name + ".MA5"] = m.v5;
    }
    const bool finished = testutil::Snapshot(dir.path()) == done;
    EXPECT_TRUE(finished) << "not finished by the second run";
    unfinished_ += !finished;
  }

  /// True when the lines say the map under `path` is done, which they may say only of a map
  /// done, and of one with its second file beside it only in a note that says so.
  bool SaysDone(const std::string& out, const std::string& path, bool done, bool temp) const {
    const std::string line =
        kind_.restore ? path + " restored from " + path.substr(0, path.size() - 4) + ".MA5"
                      : path + " => " + path + " OK.\n";
    const std::size_t at = out.find(line);
    if (at == std::string::npos) return false;
    const std::string note = "; its converted copy beside it could not be removed";
    const bool noted = kind_.restore && out.compare(at + line.size(), note.size(), note) == 0;
    EXPECT_TRUE(done && (!temp || noted)) << "said done of a map not done\n" << out;
    return true;
  }

  /// The map whole under its own name, the original or the new map, or between its renames;
  /// beside it may be the trace of a two-step rename cut short: a second name of the same
  /// file, or an empty file. Only a conversion's temporary file may hold a part of the map.
  bool Whole(const testutil::TempDir& dir, const Map& m) const {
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
    const Bytes *map = file(".MAP"), *backup = file(".MA5"), *temp = file(kind_.temp);
    const bool tempIsPart =
        !temp || (kind_.restore ? *temp == m.v6
                                : temp->size() <= m.v6.size() &&
                                      std::equal(temp->begin(), temp->end(), m.v6.begin()));
    return (map && *map == m.v5 && absentOrTrace(".MA5", ".MAP") && tempIsPart) ||
           (map && *map == m.v6 && backup && *backup == m.v5 &&
            absentOrTrace(kind_.temp, ".MAP")) ||
           (absentOrTrace(".MAP", kind_.temp) && backup && *backup == m.v5 && temp &&
            *temp == m.v6);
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
      // A restore whose look for the backup fails finds none: the map is left as it is with
      // error 820, though its backup is there.
      const bool noBackupSeen = kind_.restore && injected && plan.call == faultyseam::kFstatat &&
                                raised.line == kNoBackupLine;
      EXPECT_TRUE(kind_.failureLines.count(raised.line) == 1 || noBackupSeen) << raised.line;
    }
    bool stopped = false;  // maps after the one that failed are not touched
    bool whole = true;
    for (const Map& m : batch_) {
      SCOPED_TRACE(m.name);
      auto file = [&](const char* ext) {
        const auto it = files.find(m.name + ext);
        return it == files.end() ? nullptr : &it->second;
      };
      const Bytes *map = file(".MAP"), *backup = file(".MA5"), *temp = file(kind_.temp);
      const bool converted = map && *map == m.v6 && backup && *backup == m.v5;
      const bool original = map && *map == m.v5;
      const bool between = !map && backup && *backup == m.v5 && temp && *temp == m.v6;
      const bool done = kind_.restore ? original : converted;
      whole = whole && (converted || original || between);
      EXPECT_TRUE(converted || original || between) << "map lost";
      // A map after it was at most staged: with unlink failing, its new file stays too.
      if (stopped) {
        EXPECT_TRUE((kind_.restore ? converted : original && !backup) && (!temp || unlinkFailed))
            << "a map after the failure was touched";
      }
      stopped = stopped || !done;
      if (!unlinkFailed) {
        EXPECT_TRUE(!temp || between) << "temporary file left";
        EXPECT_TRUE(converted || !backup || between) << "backup beside the original";
      }
      const std::string path = dir / (m.name + ".MAP");
      const bool ok = SaysDone(out, path, done, temp != nullptr);
      EXPECT_TRUE(ok || raised.count > 0 || skipped) << "neither done nor an error";
      EXPECT_TRUE(!skipped || ((kind_.restore ? converted : original && !backup) && !temp))
          << "a map of a skipped folder touched";
    }
    // A map left undone always has its error. With unlink failing, a rename done by link and
    // unlink cannot drop the temporary name: the map is done, and reported not.
    EXPECT_TRUE(!stopped || raised.count > 0 || skipped) << "a map not done without an error";
    if (!unlinkFailed && raised.line != kind_.folderFlushLine) {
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
      const Bytes *map = file(".MAP"), *backup = file(".MA5"), *temp = file(kind_.temp);
      const bool converted = map && *map == m.v6 && backup && *backup == m.v5;
      const bool original = map && *map == m.v5 && !backup;
      const bool done = kind_.restore ? original : converted;
      const bool asItWas = (kind_.restore ? converted : original) && (!temp || unlinkFailed);
      const bool ok = SaysDone(out, path, done, temp != nullptr);
      const bool whole = Whole(dir, m);
      EXPECT_TRUE(whole) << "map lost";
      lost_ += !whole;
      if (ended) {
        EXPECT_LE(lines, 1) << out;
      } else {
        EXPECT_EQ(lines, 1) << out;
        EXPECT_TRUE(ok ? done : asItWas) << "a failed map not as it was\n" << out;
      }
    }
  }

  /// Fails every call of the seam in turn in runs of `kind`, once or from then on, on each
  /// file system; the most calls of each kind a run made.
  std::array<int, kCallCount> SweepEveryCall(const Kind& kind) {
    kind_ = kind;
    const std::pair<FileSystem, const char*> systems[] = {
        {FileSystem::kFull, "full"},
        {FileSystem::kNoNoReplace, "no never-replace rename"},
        {FileSystem::kNoLinks, "no never-replace rename, no hard links"}};
    int runs = 0;
    std::array<int, kCallCount> most = {};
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
    std::printf("[ figures  ] %s: %d failure points tried, %d maps lost, %d runs unfinished\n",
                kind.restore ? "restore" : "conversion", runs, lost_, unfinished_);
    return most;
  }

  /// Expects a run to have made every call but those `notInARun`, which none made.
  void ExpectEveryCallMadeBut(const std::array<int, kCallCount>& most, std::set<Call> notInARun) {
    if (!attributed_) {  // no attribute to read or to set
      std::printf("[ note     ] the scratch folder keeps no user attributes\n");
      notInARun.insert({faultyseam::kGetxattr, faultyseam::kSetxattr});
    }
    for (int call = 0; call < kCallCount; ++call) {
      EXPECT_EQ(most[call] > 0, notInARun.count(static_cast<Call>(call)) == 0)
          << kCallNames[call] << (most[call] > 0 ? " made" : " never made") << " in a run";
    }
  }

  /// The same sweep under -k, on a full file system.
  void SweepUnderKeepGoing(const Kind& kind) {
    kind_ = kind;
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
    std::printf(
        "[ figures  ] %s: %d failure points tried under -k, %d maps lost, %d runs unfinished\n",
        kind.restore ? "restore" : "conversion", runs, lost_, unfinished_);
  }

  static bool FolderSkipped(const std::string& out) {
    return out.find(" cannot be opened: skipped (") != std::string::npos;  // with its reason
  }

  std::vector<Map> batch_ = MakeBatch();
  Kind kind_ = kConversion;
  errorcapture::CaptureErrors capture_;
  bool attributed_ = false;
  int lost_ = 0;
  int unfinished_ = 0;  // runs after which a second run did not finish every map
};

TEST_F(FailPointTest, EveryCallFailingOnceOrFromThenOn) {
  // Every call of the platform that a run makes reaches the seam, and so was failed. A run
  // makes no memory report, and flushes a file system only in place of a folder that may be
  // entered but not read (the tool tests show that one). Side runs are started only by the
  // tool over several folders (the side-run tests show those calls).
  ExpectEveryCallMadeBut(
      SweepEveryCall(kConversion),
      {faultyseam::kSysinfo, faultyseam::kSyncfs, faultyseam::kPipe, faultyseam::kSpawn,
       faultyseam::kWaitpid, faultyseam::kKill, faultyseam::kPoll});
}

TEST_F(FailPointTest, EveryCallOfARestoreFailingOnceOrFromThenOn) {
  // A restore writes no file: it flushes no range of one, and gives none a mode, an owner or
  // the attributes of another.
  ExpectEveryCallMadeBut(
      SweepEveryCall(kRestore),
      {faultyseam::kSysinfo, faultyseam::kSyncfs, faultyseam::kWrite, faultyseam::kSyncFileRange,
       faultyseam::kFchmod, faultyseam::kFchown, faultyseam::kListxattr, faultyseam::kGetxattr,
       faultyseam::kSetxattr, faultyseam::kPipe, faultyseam::kSpawn, faultyseam::kWaitpid,
       faultyseam::kKill, faultyseam::kPoll});
}

// The same sweeps under -k, on a full file system: a failure at any call ends at most the map
// whose step it was, or the run when it is the run's own; no map is lost or left without its
// line.
TEST_F(FailPointTest, EveryCallFailingOnceOrFromThenOnUnderKeepGoing) {
  SweepUnderKeepGoing(kConversion);
}

TEST_F(FailPointTest, EveryCallOfARestoreFailingOnceOrFromThenOnUnderKeepGoing) {
  SweepUnderKeepGoing(kRestore);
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
