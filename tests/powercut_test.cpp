// Power cuts on real file systems: ext4, xfs and btrfs images on loop devices, converted by the
// tool, or a converted batch restored, while strace stops it after each call that changes the
// disk or the console. What a power cut at such a moment leaves is a copy of the image file;
// each copy is mounted (its journal replayed, as at a reboot), every map judged, and the tool
// run once more on it: after a restore, once of each kind, each on a copy of its own. The same
// over a tree of three folders done side by side (-j 3), where every process of the run stops
// after each call that reaches the disk and all of them are held while the copy is taken.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/btrfs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/batch.h"
#include "support/programs.h"
#include "support/steppedrun.h"
#include "support/tool.h"

namespace {

using namespace batch;
using steppedrun::Follow;
using steppedrun::kDiskCalls;
using steppedrun::kStopCalls;
using steppedrun::SteppedRun;
using testutil::Snapshot;

struct FileSystem {
  const char* type;
  std::vector<std::string> mkfs;  // formats the image named last
  unsigned long long imageSize;   // the smallest that formats, with room for the batch
  std::string options;            // for the original and every copy
  std::string copyOptions;        // for a copy mounted beside its original
  std::string timer;              // a kernel tunable of a timer that commits on its own, or ""
};

// The journal is committed only when the test or the tool asks: no timer commits while a copy
// is taken, so that every copy is a disk that was. ext4 also starts with its tables written;
// xfs commits its log on a timer of the whole machine, read when it is mounted.
const FileSystem kFileSystems[] = {
    {"ext4",
     {"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"},
     32ull << 20,
     "commit=300",
     "",
     ""},
    {"xfs",
     {"mkfs.xfs", "-q", "-f"},
     320ull << 20,
     "",
     "nouuid",
     "/proc/sys/fs/xfs/xfssyncd_centisecs"},
    {"btrfs", {"mkfs.btrfs", "-q", "-f"}, 128ull << 20, "commit=300,nodiscard", "", ""},
};

// The kind of run that is cut.
enum class Kind { kConversion, kRestore };

// What a run is cut in: a batch in one folder, done by one process that the stops reach; or a
// tree of three folders done side by side, a side run for each, where the stops reach every
// process of the run and each stop holds them all, so that the copy is a disk that was.
struct Shape {
  const char* name;  // after the test's name
  std::vector<Map> (*make)();
  const char* calls;  // the calls that the run stops after
  Follow follow;
  const char* lineFolder;  // how a map's line names its folder
  // The arguments of the run that is cut, then of each other run made on a copy of a cut.
  std::vector<std::vector<std::string>> runs;
};

std::vector<Map> MakeSmallBatch() {
  return MakeBatch(1, 4);
}

const Shape kShapes[] = {
    {"", MakeSmallBatch, kStopCalls, Follow::kTheToolAlone, "", {{"*"}}},
    {"_side_by_side",
     MakeTree,
     kDiskCalls,
     Follow::kEveryProcess,
     "./",
     {{"-j", "3", "-r", "."}, {"-j", "1", "-r", "."}}},
};

std::vector<std::string> ArgsOf(Kind kind, const std::vector<std::string>& run) {
  std::vector<std::string> args = run;
  if (kind == Kind::kRestore) args.insert(args.begin(), "--restore");
  return args;
}
// Runs a system program found on the search path; standard error joins the result's text.
testutil::RunResult Command(std::vector<std::string> argv) {
  argv[0] = programs::Find(argv[0]);
  testutil::RunResult r = testutil::Run(argv);
  r.out += r.err;
  return r;
}

// An image file mounted through a loop device while alive.
class Mounted {
 public:
  Mounted(const std::string& image, const std::string& dir, const char* type,
          const std::string& options)
      : dir_(dir) {
    mkdir(dir_.c_str(), 0755);
    const std::string all = options.empty() ? "loop" : "loop," + options;
    const testutil::RunResult r = Command({"mount", "-t", type, "-o", all, image, dir_});
    mounted_ = r.exitCode == 0;
    error_ = r.out;
  }
  ~Mounted() { Unmount(); }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

  explicit operator bool() const { return mounted_; }
  const std::string& error() const { return error_; }
  std::string operator/(const std::string& name) const { return dir_ + "/" + name; }
  void Unmount() {
    if (!mounted_) return;
    EXPECT_EQ(Command({"umount", dir_}).exitCode, 0) << dir_;
    mounted_ = false;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string error_;
};

// Sets a kernel tunable for the life of the guard; the old value comes back after. The tunable
// is the whole machine's: the guard holds a lock on it, so that a test of another run waits
// rather than take this one's value for the old one, or restore its own in the middle of this.
class Tunable {
 public:
  Tunable(const std::string& path, const std::string& value) : path_(path) {
    if (path_.empty()) return;
    lock_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (lock_ < 0 || flock(lock_, LOCK_EX) != 0) return;
    std::ifstream in(path_);
    if (!(in >> old_)) return;
    std::ofstream(path_) << value;
  }
  ~Tunable() {
    if (!old_.empty()) std::ofstream(path_) << old_;
    if (lock_ >= 0) close(lock_);  // and with it the lock
  }
  Tunable(const Tunable&) = delete;
  Tunable& operator=(const Tunable&) = delete;

 private:
  std::string path_, old_;
  int lock_ = -1;
};

// Copies what the loop device has written to the image: the data runs of a sparse file.
void CopyImage(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  struct stat st;
  ASSERT_EQ(fstat(in, &st), 0);
  ASSERT_EQ(ftruncate(out, st.st_size), 0);
  for (off_t at = lseek(in, 0, SEEK_DATA); at >= 0 && at < st.st_size;
       at = lseek(in, at, SEEK_DATA)) {
    const off_t end = lseek(in, at, SEEK_HOLE);
    while (at < end) {
      off_t outAt = at;
      const ssize_t n =
          copy_file_range(in, &at, out, &outAt, static_cast<std::size_t>(end - at), 0);
      ASSERT_GT(n, 0) << "copying " << from;
    }
  }
  close(in);
  close(out);
}

// Makes the file system commit its journal now, as its timer would, without writing back the
// data that files hold in memory: a new file made durable (ext4 and xfs commit everything
// before it), and on btrfs a transaction commit, which its fsync alone does not make.
void CommitJournal(const Mounted& disk, int n, bool btrfs) {
  const std::string marker = disk / ("commit-" + std::to_string(n));
  const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << marker;
  EXPECT_EQ(write(fd, "x", 1), 1);
  EXPECT_EQ(fsync(fd), 0);
  if (btrfs) {
    __u64 transaction = 0;
    EXPECT_EQ(ioctl(fd, BTRFS_IOC_START_SYNC, &transaction), 0);
    EXPECT_EQ(ioctl(fd, BTRFS_IOC_WAIT_SYNC, &transaction), 0);
  }
  close(fd);
}

// Whether the run printed the map's line: converted, or restored.
bool Printed(const std::string& console, const Map& m, Kind kind, const Shape& shape) {
  const std::string name = shape.lineFolder + m.name;
  const std::string line = kind == Kind::kRestore ? name + ".MAP restored from " + name + ".MA5\n"
                                                  : name + ".MAP => " + name + ".MAP OK.\n";
  return console.find(line) != std::string::npos;
}

// Whether the map is as its line says: converted, or restored with nothing beside it.
bool AsPrinted(const Files& files, const Map& m, Kind kind) {
  if (kind == Kind::kConversion) return Locate(files, m) == State::kConverted;
  return Locate(files, m) == State::kOriginal;
}

// A converted map whose backup lost bytes that were never flushed: as the conversion left it,
// with nothing of the restore yet.
bool BackupLost(const Files& files, const Map& m) {
  const auto map = files.find(m.name + ".MAP"), backup = files.find(m.name + ".MA5");
  return map != files.end() && map->second == m.v6 && backup != files.end() &&
         backup->second != m.v5 && !files.count(m.name + ".MR~");
}

// Whether the map is still somewhere, whole, under one of its names.
bool Survives(const Files& files, const Map& m) {
  for (const char* ext : {".MAP", ".MA5", ".MU~", ".MR~"}) {
    const auto it = files.find(m.name + ext);
    if (it != files.end() && (it->second == m.v5 || it->second == m.v6)) return true;
  }
  return false;
}

// How often a run stopped, and after how many calls: a stop can find others' calls made
// meanwhile, where every process is followed.
struct Stops {
  int calls = 0, stops = 0;
};

// Copies of the image taken at moments of the run, and what was found in them.
class PowerCuts {
 public:
  PowerCuts(const FileSystem& fs, Kind kind, const Shape& shape, const std::string& image,
            const std::string& scratch, const std::vector<Map>& batch)
      : fs_(fs), kind_(kind), shape_(shape), image_(image), scratch_(scratch), batch_(batch) {}

  /// A cut at this moment: the disk as it is, or as it is once the journal is committed.
  void Take(const Mounted& disk, const std::string& printed, bool commitFirst) {
    if (commitFirst) CommitJournal(disk, cuts_, std::string(fs_.type) == "btrfs");
    const std::string copy = scratch_ + "/cut-" + std::to_string(++cuts_) + ".img";
    CopyImage(image_, copy);
    if (!Judge(copy, printed)) deferred_.emplace_back(copy, printed);
  }

  /// Judges the cuts whose copy could not be mounted beside the original.
  void JudgeDeferred() {
    for (const auto& [copy, printed] : deferred_)
      EXPECT_TRUE(Judge(copy, printed)) << fs_.type << ": cannot mount " << copy;
    deferred_.clear();
  }

  void Report(const char* how, const Stops& count) const {
    std::printf(
        "[ figures  ] %s, %s%s, %s: %d calls stopped after, %d stops, %d power cuts, %d maps "
        "judged (original %d, converted %d, between renames %d, set aside %d, set aside beside "
        "the original %d): %d broken, %d lost, %d printed but not so on disk, %d backups lost "
        "before the run; %d second runs, %d finished every map, %d printed otherwise than "
        "another\n",
        fs_.type, kind_ == Kind::kRestore ? "restore" : "conversion", shape_.name, how, count.calls,
        count.stops, cuts_, judged_, Seen(State::kOriginal), Seen(State::kConverted),
        Seen(State::kBetweenRenames), Seen(State::kSetAside), Seen(State::kSetAsideBeside), broken_,
        lost_, notOnDisk_, backupLost_, secondRuns_, finished_, differed_);
    for (const std::string& f : faults_) std::printf("[ fault    ] %s\n", f.c_str());
  }
  int broken() const { return broken_; }
  int lost() const { return lost_; }
  int notOnDisk() const { return notOnDisk_; }
  int unfinished() const { return secondRuns_ - finished_; }
  int backupLost() const { return backupLost_; }
  int differed() const { return differed_; }

 private:
  void Fault(const std::string& copy, const std::string& what) {
    if (faults_.size() < 12) faults_.push_back(copy.substr(scratch_.size() + 1) + ": " + what);
  }

  int Seen(State state) const {
    const auto it = seen_.find(state);
    return it == seen_.end() ? 0 : it->second;
  }

  // Mounts the copy (false if refused) and judges every map, then runs the tool there again:
  // after a restore, a restore and a conversion, each on a copy of the copy, and each as every
  // run of the shape; the runs of a kind print the same.
  bool Judge(const std::string& copy, const std::string& printed) {
    std::vector<Kind> again = {Kind::kConversion};
    if (kind_ == Kind::kRestore) again.push_back(Kind::kRestore);
    bool judged = false, backupLost = false;
    for (const Kind kind : again) {
      std::vector<std::string> outs;
      for (const std::vector<std::string>& run : shape_.runs) {
        const std::string second = copy + "-again.img";
        CopyImage(copy, second);
        Mounted cut(second, scratch_ + "/cut", fs_.type, Join(fs_.options, fs_.copyOptions));
        if (!cut) {
          unlink(second.c_str());
          return false;
        }
        if (!judged) backupLost = JudgeMaps(Snapshot(cut / "maps"), copy, printed);
        judged = true;
        // A backup the disk lost cannot be restored: the second runs are not judged there.
        if (!backupLost) outs.push_back(SecondRun(cut / "maps", copy, kind, run));
        cut.Unmount();
        unlink(second.c_str());
      }
      for (const std::string& out : outs) {
        if (out == outs[0]) continue;
        ++differed_;
        Fault(copy, "second runs printed otherwise:\n" + outs[0] + "and\n" + out);
      }
    }
    unlink(copy.c_str());
    return true;
  }

  // Judges every map of the copy; true when a backup lost bytes before the run moved anything.
  bool JudgeMaps(const Files& files, const std::string& copy, const std::string& printed) {
    bool backupLost = false;
    for (const Map& m : batch_) {
      ++judged_;
      const State state = Locate(files, m);
      ++seen_[state];
      if (state == State::kLost && kind_ == Kind::kRestore && BackupLost(files, m)) {
        backupLost = true;
      } else if (state == State::kLost) {
        const bool survives = Survives(files, m);
        ++(survives ? broken_ : lost_);
        Fault(copy, m.name + (survives ? " broken" : " lost") + Listing(files, m));
      }
      if (Printed(printed, m, kind_, shape_) && !AsPrinted(files, m, kind_)) {
        ++notOnDisk_;
        Fault(copy, m.name + " printed its line but is not so on disk" + Listing(files, m));
      }
    }
    backupLost_ += backupLost;
    return backupLost;
  }

  // The tool run again of `kind`, as `run`: every map converted, or restored, and nothing else
  // left. Returns what it printed.
  std::string SecondRun(const std::string& dir, const std::string& copy, Kind kind,
                        const std::vector<std::string>& run) {
    ++secondRuns_;
    const tool::Outcome again = tool::Run(dir, ArgsOf(kind, run));
    const Files files = Snapshot(dir);
    const bool restored = kind == Kind::kRestore;
    bool finished = again.exitCode == 0 && files.size() == (restored ? 1 : 2) * batch_.size();
    for (const Map& m : batch_) {
      finished =
          finished && (restored ? files.count(m.name + ".MAP") && files.at(m.name + ".MAP") == m.v5
                                : Locate(files, m) == State::kConverted);
    }
    finished_ += finished;
    if (!finished) {
      Fault(copy, std::string(restored ? "second restore" : "second conversion") + ", exit " +
                      std::to_string(again.exitCode) + ": " + again.out);
    }
    return again.out;
  }

  static std::string Join(const std::string& a, const std::string& b) {
    return a.empty() || b.empty() ? a + b : a + "," + b;
  }

  // The map's files with their sizes, for the report of a fault.
  static std::string Listing(const Files& files, const Map& m) {
    std::string out;
    for (const char* ext : {".MAP", ".MA5", ".MU~", ".MR~"}) {
      const auto it = files.find(m.name + ext);
      if (it != files.end()) out += " " + it->first + ":" + std::to_string(it->second.size());
    }
    return out;
  }

  const FileSystem& fs_;
  Kind kind_;
  const Shape& shape_;
  std::string image_, scratch_;
  const std::vector<Map>& batch_;
  std::vector<std::pair<std::string, std::string>> deferred_;
  std::vector<std::string> faults_;
  int cuts_ = 0, judged_ = 0, broken_ = 0, lost_ = 0, notOnDisk_ = 0, backupLost_ = 0;
  int secondRuns_ = 0, finished_ = 0, differed_ = 0;
  std::map<State, int> seen_;
};

void PrintTo(const FileSystem& fs, std::ostream* os) {
  *os << fs.type;
}
void PrintTo(Kind kind, std::ostream* os) {
  *os << (kind == Kind::kRestore ? "restore" : "conversion");
}
void PrintTo(const Shape& shape, std::ostream* os) {
  *os << (shape.follow == Follow::kEveryProcess ? "side by side" : "one folder");
}

class PowerCut : public testing::TestWithParam<std::tuple<FileSystem, Kind, Shape>> {};

// Formats the image and writes the batch; unmounted after, so the maps are on the disk as maps
// made long ago. For a restore the folder is left empty: its batch is made on each fresh copy
// (ReadyForTheRun). False where mounting is refused.
bool MakeDisk(const FileSystem& fs, Kind kind, const std::string& image, const std::string& dir,
              const std::vector<Map>& batch, std::string& refusal) {
  std::ofstream(image).close();
  EXPECT_EQ(truncate(image.c_str(), static_cast<off_t>(fs.imageSize)), 0);
  std::vector<std::string> mkfs = fs.mkfs;
  mkfs.push_back(image);
  const testutil::RunResult made = Command(mkfs);
  EXPECT_EQ(made.exitCode, 0) << made.out;
  Mounted disk(image, dir, fs.type, fs.options);
  refusal = disk.error();
  if (!disk) return false;
  EXPECT_EQ(mkdir((disk / "maps").c_str(), 0755), 0);
  if (kind == Kind::kConversion) WriteTree(disk / "maps", batch);
  return true;
}

// Before a restore, the maps are saved and converted at once, as a map maker may convert a
// batch just made and then undo it: the new maps are durable, but the originals, now the
// backups, hold bytes the file system may not have written yet. Only the restore's own flush
// makes them durable before they take the maps' names.
void ReadyForTheRun(const Mounted& disk, Kind kind, const Shape& shape,
                    const std::vector<Map>& batch) {
  if (kind != Kind::kRestore) return;
  WriteTree(disk / "maps", batch);
  const tool::Outcome converted = tool::Run(disk / "maps", shape.runs[0]);
  EXPECT_EQ(converted.exitCode, 0) << converted.out;
}

// One run over a fresh copy of the disk, cut at every stop and after the run, with the journal
// committed at each of them or left to the tool's own flushes. Returns how often it stopped.
Stops CutAtEveryStop(const FileSystem& fs, Kind kind, const Shape& shape, const std::string& disk0,
                     const std::string& image, const std::string& dir,
                     const std::vector<Map>& batch, PowerCuts& cuts, bool commitFirst) {
  CopyImage(disk0, image);
  Mounted disk(image, dir, fs.type, fs.options);
  EXPECT_TRUE(disk) << disk.error();
  if (!disk) return {};
  ReadyForTheRun(disk, kind, shape, batch);
  SteppedRun run(disk / "maps", shape.calls, ArgsOf(kind, shape.runs[0]), shape.follow);
  while (run.NextStop()) {
    cuts.Take(disk, run.printed(), commitFirst);
    run.Continue();
  }
  const Stops stops = {run.calls(), run.stops()};
  EXPECT_EQ(run.Wait(), 0) << run.printed();
  for (const Map& m : batch) EXPECT_TRUE(Printed(run.printed(), m, kind, shape)) << run.printed();
  cuts.Take(disk, run.printed(), commitFirst);  // after the run
  disk.Unmount();
  cuts.JudgeDeferred();
  return stops;
}

TEST_P(PowerCut, EveryMapSurvivesEveryCutAndASecondRunFinishesIt) {
  const auto& [fs, kind, shape] = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "power cuts need root, to mount images: not tested";
  for (const std::string& program : {fs.mkfs[0], std::string("strace"), std::string("stdbuf")})
    if (programs::Find(program).empty()) GTEST_SKIP() << program << " is not installed: not tested";
  if (!programs::CanTrace(programs::Find("strace")))
    GTEST_SKIP() << "strace may not trace a program here: not tested";
  TempDir scratch;
  const std::vector<Map> batch = shape.make();
  const std::string disk0 = scratch / "disk0.img", mountPoint = scratch / "disk";
  std::string refusal;
  if (!MakeDisk(fs, kind, disk0, mountPoint, batch, refusal))
    GTEST_SKIP() << "mounting a " << fs.type << " image refused: " << refusal;
  const Tunable timer(fs.timer, "720000");

  for (const bool commitFirst : {false, true}) {
    const char* how = commitFirst ? "journal committed at every cut" : "only the tool's flushes";
    SCOPED_TRACE(how);
    PowerCuts cuts(fs, kind, shape, scratch / "disk.img", scratch.path(), batch);
    const Stops stops = CutAtEveryStop(fs, kind, shape, disk0, scratch / "disk.img", mountPoint,
                                       batch, cuts, commitFirst);
    cuts.Report(how, stops);
    EXPECT_GT(stops.stops, 0);
    EXPECT_EQ(cuts.broken(), 0);
    EXPECT_EQ(cuts.lost(), 0);
    EXPECT_EQ(cuts.notOnDisk(), 0);
    EXPECT_EQ(cuts.unfinished(), 0);
    EXPECT_EQ(cuts.differed(), 0);
  }
}

std::string NameOf(const testing::TestParamInfo<PowerCut::ParamType>& info) {
  const bool restore = std::get<Kind>(info.param) == Kind::kRestore;
  return std::string(std::get<FileSystem>(info.param).type) +
         (restore ? "_restore" : "_conversion") + std::get<Shape>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(RealFileSystems, PowerCut,
                         testing::Combine(testing::ValuesIn(kFileSystems),
                                          testing::Values(Kind::kConversion, Kind::kRestore),
                                          testing::ValuesIn(kShapes)),
                         NameOf);

}  // namespace
