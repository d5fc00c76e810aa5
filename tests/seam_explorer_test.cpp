// Power cuts explored at the system-call seam. A batch is converted, or a converted batch
// restored, once while the calls that change the disk are recorded; then, for every prefix of
// them, every disk state that a weak file system may leave after a power cut there is built
// and judged:
//   - the folder's entries (create, rename, link, unlink) persist in the order they were made,
//     at least up to the folder's last flush and at most up to the cut;
//   - a file's data persists up to its last flush; what was written after it is lost, kept
//     whole, or kept at its whole length with only the first half of it, the rest reading as
//     zeros (a file system that kept the length before the bytes). Writes are appends, so a
//     file holds a prefix of what it was given. Other holes and reordered entries are not
//     modelled;
//   - attributes, owner and mode are not judged.
// In every state each map must be whole under its own name (the original or the whole new
// map), or, between the two renames, the original under its backup name with the whole new
// map under the run's temporary name (NAME.MU~ of a conversion, NAME.MR~ of a restore); every
// map that printed its line before the cut ("OK.", or "restored from") must be as the line
// says; and after the reboot a second run of the real code over the folder, of either kind,
// must finish every map the way of its own kind. The same batch with its flushes dropped at
// the seam must fail the judgement.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mapgen.h"
#include "maprules.h"
#include "mapup6.h"
#include "options.h"
#include "posix_calls.h"
#include "restorerun.h"
#include "support/batch.h"
#include "support/capturedconsole.h"
#include "support/errorcapture.h"
#include "support/faultyseam.h"

namespace {

using namespace mapup6;
using batch::Bytes;
using batch::Converted;
using batch::TempDir;
using capturedconsole::CapturedConsole;
using errorcapture::raised;

// One call that changed the disk, in the folder's own names.
struct Op {
  enum Kind { kCreate, kWrite, kFlushFile, kFlushFolder, kRename, kLink, kUnlink } kind;
  std::string from, to;    // names; `from` alone for create and unlink
  int inode = -1;          // create, write, flush of a file
  std::size_t length = 0;  // write: the file's length after it
  long printed = 0;        // the bytes of standard output written before it
  bool IsEntry() const {
    return kind == kCreate || kind == kRename || kind == kLink || kind == kUnlink;
  }
};

// The folder as the recorded run saw it: names, inodes and what each inode was given.
struct Recorder {
  std::string folder;  // with its trailing "/"
  std::vector<Op> ops;
  std::vector<Bytes> data;           // by inode: everything written to it
  std::map<std::string, int> names;  // name -> inode, now
  std::map<int, int> openFiles;      // fd -> inode
  std::set<int> openFolders;         // fds of the folder, opened to flush it
  bool dropFileFlushes = false;      // flushes left out at the disk, to show that
  bool dropFolderFlushes = false;    // the judgement catches a commit without them
  bool recording = false;

  // A path in the folder, or a name reached through the folder's handle.
  std::string Name(int dir, const char* path) const {
    std::string p = path;
    if (dir != AT_FDCWD) return p;
    EXPECT_EQ(p.rfind(folder, 0), 0u) << p;
    return p.substr(folder.size());
  }
};
Recorder rec;

// Records `op` with what standard output held when it was made.
void Record(Op op) {
  struct stat st;
  op.printed = fstat(STDOUT_FILENO, &st) == 0 ? static_cast<long>(st.st_size) : 0;
  rec.ops.push_back(std::move(op));
}

int Open(int dir, const char* path, int flags, mode_t mode) {
  const int fd = faultyseam::kFaultyCalls.openat(dir, path, flags, mode);
  if (fd < 0 || !rec.recording) return fd;
  if (flags & O_DIRECTORY) {
    rec.openFolders.insert(fd);
    return fd;
  }
  const std::string name = rec.Name(dir, path);
  if (flags & O_CREAT) {  // always with O_EXCL: a new, empty file
    const int inode = static_cast<int>(rec.data.size());
    rec.data.emplace_back();
    rec.names[name] = inode;
    Record({Op::kCreate, name, "", inode});
  }
  rec.openFiles[fd] = rec.names.at(name);
  return fd;
}

ssize_t Write(int fd, const void* buffer, size_t size) {
  const ssize_t n = faultyseam::kFaultyCalls.write(fd, buffer, size);
  if (n <= 0 || !rec.recording) return n;
  const int inode = rec.openFiles.at(fd);
  Bytes& d = rec.data[inode];
  d.insert(d.end(), static_cast<const std::uint8_t*>(buffer),
           static_cast<const std::uint8_t*>(buffer) + n);
  Record({Op::kWrite, "", "", inode, d.size()});
  return n;
}

int Fsync(int fd) {
  if (!rec.recording) return 0;  // the second runs: their own durability is not judged here
  const bool folder = rec.openFolders.count(fd) != 0;
  if (folder ? rec.dropFolderFlushes : rec.dropFileFlushes) return 0;
  const int result = faultyseam::kFaultyCalls.fsync(fd);
  if (folder) {
    Record({Op::kFlushFolder, "", ""});
  } else {
    Record({Op::kFlushFile, "", "", rec.openFiles.at(fd)});
  }
  return result;
}

int Close(int fd) {
  rec.openFiles.erase(fd);
  rec.openFolders.erase(fd);
  return faultyseam::kFaultyCalls.close(fd);
}

void Moved(Op::Kind kind, int d1, const char* from, int d2, const char* to) {
  const std::string a = rec.Name(d1, from), b = rec.Name(d2, to);
  rec.names[b] = rec.names.at(a);
  if (kind == Op::kRename) rec.names.erase(a);
  Record({kind, a, b});
}

int Renameat2(int d1, const char* from, int d2, const char* to, unsigned flags) {
  const int result = faultyseam::kFaultyCalls.renameat2(d1, from, d2, to, flags);
  if (result == 0 && rec.recording) Moved(Op::kRename, d1, from, d2, to);
  return result;
}
int Rename(int d1, const char* from, int d2, const char* to) {
  const int result = faultyseam::kFaultyCalls.renameat(d1, from, d2, to);
  if (result == 0 && rec.recording) Moved(Op::kRename, d1, from, d2, to);
  return result;
}
int Link(int d1, const char* from, int d2, const char* to, int flags) {
  const int result = faultyseam::kFaultyCalls.linkat(d1, from, d2, to, flags);
  if (result == 0 && rec.recording) Moved(Op::kLink, d1, from, d2, to);
  return result;
}
int Unlink(int dir, const char* path, int flags) {
  const int result = faultyseam::kFaultyCalls.unlinkat(dir, path, flags);
  if (result == 0 && rec.recording) {
    rec.names.erase(rec.Name(dir, path));
    Record({Op::kUnlink, rec.Name(dir, path), ""});
  }
  return result;
}

// The seam of the file system being modelled, recording.
PosixCalls RecordingCalls() {
  PosixCalls calls = faultyseam::kFaultyCalls;
  calls.openat = Open;
  calls.write = Write;
  calls.fsync = Fsync;
  calls.close = Close;
  calls.renameat2 = Renameat2;
  calls.renameat = Rename;
  calls.linkat = Link;
  calls.unlinkat = Unlink;
  return calls;
}

struct Map {
  std::string name;  // without extension
  Bytes v5, v6;
  std::map<std::string, Bytes> files;  // what the folder holds of it before the run
  std::set<std::string> notDurable;    // of `files`, those whose bytes were never flushed
};

Map Fresh(const std::string& name, const Bytes& v5) {
  return {name, v5, Converted(v5), {{name + ".MAP", v5}}, {}};
}

// A map as a conversion leaves it: the new map flushed, the original renamed to its backup with
// whatever of its bytes the file system had not yet written still in memory.
Map ConvertedMap(Map m) {
  m.files = {{m.name + ".MAP", m.v6}, {m.name + ".MA5", m.v5}};
  m.notDurable = {m.name + ".MA5"};
  return m;
}

// Three small maps and a maximal one, as a first run finds them.
std::vector<Map> FreshBatch() {
  std::vector<Map> maps;
  maps.reserve(4);
  for (int i = 0; i < 3; ++i)
    maps.push_back(
        Fresh("S" + std::to_string(i), mapgen::RandomMap(70 + i, 6 + i, 30, 8, i % 4).Image()));
  maps.push_back(Fresh("MAX", mapgen::MaximalMap().Image()));
  return maps;
}

// A folder as an interrupted run left it: a part of a new map beside its original, a whole new
// map beside the backup of its original, and a map not yet reached.
std::vector<Map> InterruptedBatch() {
  std::vector<Map> maps = {Fresh("P", mapgen::RandomMap(80, 7, 30, 8, 1).Image()),
                           Fresh("W", mapgen::RandomMap(81, 8, 30, 8, 3).Image()),
                           Fresh("N", mapgen::RandomMap(82, 5, 20, 6, 2).Image())};
  maps[0].files["P.MU~"] = Bytes(maps[0].v6.begin(), maps[0].v6.begin() + 300);
  maps[1].files = {{"W.MA5", maps[1].v5}, {"W.MU~", maps[1].v6}};
  return maps;
}

// The fresh batch, converted.
std::vector<Map> ConvertedBatch() {
  std::vector<Map> maps = FreshBatch();
  std::transform(maps.begin(), maps.end(), maps.begin(), ConvertedMap);
  return maps;
}

// A folder as an interrupted restore left it: a map set aside beside its flushed backup, the
// original back beside the set-aside map, and a converted map not yet reached.
std::vector<Map> InterruptedRestoreBatch() {
  std::vector<Map> maps = {Fresh("P", mapgen::RandomMap(83, 7, 30, 8, 1).Image()),
                           Fresh("W", mapgen::RandomMap(84, 8, 30, 8, 3).Image()),
                           ConvertedMap(Fresh("N", mapgen::RandomMap(85, 5, 20, 6, 2).Image()))};
  maps[0].files = {{"P.MA5", maps[0].v5}, {"P.MR~", maps[0].v6}};
  maps[1].files = {{"W.MAP", maps[1].v5}, {"W.MR~", maps[1].v6}};
  return maps;
}

// What a kind of run leaves beside a map between its renames, and the line of a map it has
// finished, as a prefix of it.
const char* TempOf(RunKind kind) {
  return kind == RunKind::kRestore ? ".MR~" : ".MU~";
}
std::string DoneLine(RunKind kind, const std::string& path) {
  return kind == RunKind::kRestore ? path + " restored" : " => " + path + " OK.";
}
const char* NameOf(RunKind kind) {
  return kind == RunKind::kRestore ? "restore" : "conversion";
}

// A file of a state: which inode, how many of its bytes persisted, and from where on they read
// as zeros (`length` when none do).
struct Content {
  int inode;
  std::size_t length, zeroFrom;
  bool operator<(const Content& o) const {
    return std::tie(inode, length, zeroFrom) < std::tie(o.inode, o.length, o.zeroFrom);
  }
};

// Its bytes, as the disk shows them after the reboot.
Bytes Persisted(const Content& c) {
  const Bytes& d = rec.data[c.inode];
  Bytes bytes(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(c.length));
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(c.zeroFrom), bytes.end(), 0);
  return bytes;
}
using DiskState = std::map<std::string, Content>;

struct Figures {
  long states = 0;       // disk states judged
  long secondRuns = 0;   // distinct ones on which a second run was made, of each kind
  long broken = 0;       // states with a map neither whole nor between its renames
  long okNotOnDisk = 0;  // states with a map that printed its line and is not as it says
  long unfinished = 0;   // second runs that left a map not done
  long backupLost = 0;   // states that lost a backup's unflushed bytes, the map converted
};

class SeamExplorer {
 public:
  enum class Drop { kNothing, kFileFlushes, kFolderFlushes, kAllFlushes };
  using FileSystem = faultyseam::FileSystem;

  SeamExplorer(std::vector<Map> maps, Drop drop, FileSystem fs = FileSystem::kFull,
               RunKind kind = RunKind::kConvert)
      : maps_(std::move(maps)), kind_(kind) {
    rec = {};
    faultyseam::Arm({.fs = fs});
    rec.folder = dir_.path() + "/";
    rec.dropFileFlushes = drop == Drop::kFileFlushes || drop == Drop::kAllFlushes;
    rec.dropFolderFlushes = drop == Drop::kFolderFlushes || drop == Drop::kAllFlushes;
    for (const Map& m : maps_) {
      for (const auto& [name, bytes] : m.files) {
        testutil::WriteBytes(dir_ / name, bytes);
        const int inode = static_cast<int>(rec.data.size());
        rec.names[name] = inode;
        rec.data.push_back(bytes);  // made durable before the run, but for its bytes:
        if (m.notDurable.count(name)) unflushed_[inode] = bytes.size();
      }
    }
    initial_ = rec.names;
    Record();
  }
  ~SeamExplorer() { posixCalls = kRealPosixCalls; }

  std::size_t Calls() const { return rec.ops.size(); }

  Figures Explore(bool secondRuns) {
    Figures f;
    for (std::size_t cut = 0; cut <= rec.ops.size(); ++cut) ExploreCut(cut, secondRuns, f);
    return f;
  }

 private:
  // The run, as `mapup6 *` makes it in the folder; the moment each map printed its line.
  void Record() {
    capture_.Reset();
    CapturedConsole console;
    rec.recording = true;
    RunTheTool(dir_, kind_);
    rec.recording = false;
    EXPECT_EQ(raised.count, 0) << raised.line;
    const std::string text = console.Text();
    for (const Map& m : maps_) {
      const std::string line = DoneLine(kind_, rec.folder + m.name + ".MAP");
      const std::size_t at = text.find(line);
      if (at == std::string::npos) continue;
      const auto printed = static_cast<long>(at + line.size());
      std::size_t op = 0;
      while (op < rec.ops.size() && rec.ops[op].printed < printed) ++op;
      okAt_[m.name] = op;
    }
    EXPECT_EQ(okAt_.size(), maps_.size()) << text;
  }

  // Queues what `mapup6 *` queues in `folder` and converts or restores it as the tool does,
  // through the recording seam. Stops at the first error, as the tool does.
  static void RunTheTool(const TempDir& folder, RunKind kind) {
    posixCalls = RecordingCalls();
    gOptions.restore = kind == RunKind::kRestore;
    const QueuePlace last = queueEnd();
    ProcessArgument((folder / "*").c_str(), kMapRules);
    if (kind == RunKind::kRestore) {
      RestoreQueue(last);
    } else {
      ProcessQueue(last);
    }
    gOptions = {};
    posixCalls = kRealPosixCalls;
  }

  void ExploreCut(std::size_t cut, bool secondRuns, Figures& f) {
    std::vector<const Op*> entries;
    std::size_t atLeast = 0;  // entries made durable by the folder's last flush
    std::map<int, std::size_t> flushed, written = unflushed_;
    for (std::size_t i = 0; i < cut; ++i) {
      const Op& op = rec.ops[i];
      if (op.IsEntry()) entries.push_back(&op);
      if (op.kind == Op::kFlushFolder) atLeast = entries.size();
      if (op.kind == Op::kWrite) written[op.inode] = op.length;
      if (op.kind == Op::kFlushFile && written.count(op.inode))
        flushed[op.inode] = written[op.inode];
    }
    for (std::size_t kept = atLeast; kept <= entries.size(); ++kept) {
      std::map<std::string, int> names = initial_;
      for (std::size_t e = 0; e < kept; ++e) Apply(*entries[e], names);
      // Every named inode's possible contents; the files that were there before the run were
      // durable from the start, but for the bytes of those never flushed.
      std::vector<Choice> choices;
      for (const auto& [name, inode] : names) {
        std::set<Content> contents;
        if (!written.count(inode)) {
          const std::size_t all = rec.data[inode].size();
          contents = {{inode, all, all}};
        } else {
          const std::size_t lo = flushed.count(inode) ? flushed[inode] : 0;
          const std::size_t hi = written[inode];
          const std::size_t mid = lo + (hi - lo) / 2;
          contents = {{inode, lo, lo}, {inode, hi, mid}, {inode, hi, hi}};
        }
        choices.push_back({name, {contents.begin(), contents.end()}});
      }
      DiskState state;
      Enumerate(choices, 0, state, cut, secondRuns, f);
    }
  }

  struct Choice {
    std::string name;
    std::vector<Content> contents;
  };

  static void Apply(const Op& op, std::map<std::string, int>& names) {
    switch (op.kind) {
      case Op::kCreate:
        names[op.from] = op.inode;
        break;
      case Op::kRename:
        names[op.to] = names.at(op.from);
        names.erase(op.from);
        break;
      case Op::kLink:
        names[op.to] = names.at(op.from);
        break;
      case Op::kUnlink:
        names.erase(op.from);
        break;
      default:
        break;
    }
  }

  void Enumerate(const std::vector<Choice>& choices, std::size_t at, DiskState& state,
                 std::size_t cut, bool secondRuns, Figures& f) {
    if (at == choices.size()) {
      Judge(state, cut, secondRuns, f);
      return;
    }
    for (const Content& content : choices[at].contents) {
      state[choices[at].name] = content;
      Enumerate(choices, at + 1, state, cut, secondRuns, f);
    }
    state.erase(choices[at].name);
  }

  bool Holds(const DiskState& state, const std::string& name, const Bytes& bytes,
             bool prefix = false) const {
    const auto it = state.find(name);
    if (it == state.end()) return false;
    const Content& c = it->second;
    const Bytes& d = rec.data[c.inode];
    if (prefix ? c.length > bytes.size() : c.length != bytes.size()) return false;
    const auto zeros = bytes.begin() + static_cast<std::ptrdiff_t>(c.zeroFrom);
    // A part of `bytes` may hold zeros where its bytes never reached the device.
    return std::equal(bytes.begin(), zeros, d.begin()) &&
           (prefix || std::all_of(zeros, bytes.begin() + static_cast<std::ptrdiff_t>(c.length),
                                  [](std::uint8_t b) { return b == 0; }));
  }

  enum class Where { kOriginal, kConverted, kBetweenRenames, kBroken };

  // Absent, or only what a rename cut short leaves where it has no one-step rename: a second
  // name of `file`, or an empty placeholder.
  static bool AbsentOrTrace(const DiskState& state, const std::string& name,
                            const std::string& file) {
    const auto it = state.find(name);
    if (it == state.end()) return true;
    const auto of = state.find(file);
    return it->second.length == 0 || (of != state.end() && of->second.inode == it->second.inode);
  }

  // True when the backup holds what a file system kept of its bytes that were never flushed,
  // and not all of them.
  bool LostUnflushed(const DiskState& state, const std::string& backup) const {
    const auto it = state.find(backup);
    return it != state.end() && unflushed_.count(it->second.inode) &&
           it->second.zeroFrom < rec.data[it->second.inode].size();
  }

  Where Locate(const DiskState& state, const Map& m) const {
    const std::string map = m.name + ".MAP", backup = m.name + ".MA5",
                      temp = m.name + TempOf(kind_);
    if (Holds(state, map, m.v5) && AbsentOrTrace(state, backup, map) &&
        (!state.count(temp) || Holds(state, temp, m.v6, true)))
      return Where::kOriginal;
    // A conversion may leave its backup's bytes unflushed: while the map is converted under its
    // name, what the disk lost of them is the conversion's, not this run's.
    if (Holds(state, map, m.v6) && (Holds(state, backup, m.v5) || LostUnflushed(state, backup)) &&
        AbsentOrTrace(state, temp, map))
      return Where::kConverted;
    if (AbsentOrTrace(state, map, temp) && Holds(state, backup, m.v5) && Holds(state, temp, m.v6))
      return Where::kBetweenRenames;
    return Where::kBroken;
  }

  // True when the map is as its line says: converted, or restored, with no trace of a rename
  // and nothing of the run beside it.
  bool AsItsLineSays(const DiskState& state, const Map& m, Where where) const {
    if (kind_ == RunKind::kRestore)
      return where == Where::kOriginal && !state.count(m.name + ".MA5") &&
             !state.count(m.name + ".MR~");
    return where == Where::kConverted && !state.count(m.name + ".MU~");
  }

  void Judge(const DiskState& state, std::size_t cut, bool secondRuns, Figures& f) {
    ++f.states;
    bool broken = false, okLost = false, backupLost = false;
    for (const Map& m : maps_) {
      const Where where = Locate(state, m);
      broken = broken || where == Where::kBroken;
      backupLost = backupLost || LostUnflushed(state, m.name + ".MA5");
      okLost = okLost ||
               (okAt_.count(m.name) && okAt_.at(m.name) <= cut && !AsItsLineSays(state, m, where));
    }
    f.broken += broken;
    f.okNotOnDisk += okLost;
    f.backupLost += backupLost;
    // A backup the disk lost cannot be restored, and a second run is not judged there.
    if (broken || okLost || backupLost || !secondRuns || !seen_.insert(state).second) return;
    for (const RunKind again : {RunKind::kConvert, RunKind::kRestore}) {
      if (kind_ == RunKind::kConvert && again == RunKind::kRestore) continue;
      ++f.secondRuns;
      f.unfinished += !SecondRunFinishes(state, again);
    }
  }

  // Writes the state into a fresh folder, as the disk shows it after the reboot, and runs the
  // real code over it as `mapup6 *` would, or `mapup6 --restore *`: every map must be
  // converted, or restored, with nothing else left in the folder.
  bool SecondRunFinishes(const DiskState& state, RunKind again) {
    TempDir after;
    std::map<int, std::string> written;  // an inode named twice is one file with two names
    for (const auto& [name, content] : state) {
      if (written.count(content.inode)) {
        EXPECT_EQ(link((after / written[content.inode]).c_str(), (after / name).c_str()), 0);
        continue;
      }
      written[content.inode] = name;
      testutil::WriteBytes(after / name, Persisted(content));
    }
    capture_.Reset();
    {
      CapturedConsole quiet;
      RunTheTool(after, again);  // not recorded, and without flushes
    }
    const batch::Files files = testutil::Snapshot(after.path());
    const bool restored = again == RunKind::kRestore;
    bool finished = raised.count == 0 && files.size() == (restored ? 1 : 2) * maps_.size();
    for (const Map& m : maps_) {
      const auto map = files.find(m.name + ".MAP"), backup = files.find(m.name + ".MA5");
      finished = finished && map != files.end() && map->second == (restored ? m.v5 : m.v6) &&
                 (restored || (backup != files.end() && backup->second == m.v5));
    }
    EXPECT_TRUE(finished) << "a second " << NameOf(again) << " did not finish, error "
                          << raised.line;
    return finished;
  }

  std::vector<Map> maps_;
  RunKind kind_;
  TempDir dir_;
  std::map<std::string, int> initial_;
  std::map<int, std::size_t> unflushed_;  // inode -> its length, for files never flushed
  std::map<std::string, std::size_t> okAt_;
  std::set<DiskState> seen_;
  errorcapture::CaptureErrors capture_;
};

// The batches each kind of run is explored over: as a first run finds them, and as an
// interrupted run of the same kind left them.
struct Batch {
  RunKind kind;
  const char* name;
  std::vector<Map> maps;
};
std::vector<Batch> Batches() {
  std::vector<Batch> batches;
  batches.push_back({RunKind::kConvert, "a first conversion", FreshBatch()});
  batches.push_back(
      {RunKind::kConvert, "a conversion after an interrupted one", InterruptedBatch()});
  batches.push_back({RunKind::kRestore, "a restore of a converted batch", ConvertedBatch()});
  batches.push_back(
      {RunKind::kRestore, "a restore after an interrupted one", InterruptedRestoreBatch()});
  return batches;
}

// Also on file systems without a never-replacing rename (a hard link, then an unlink) and
// without hard links (an empty placeholder, then a rename over it), whose renames take two
// steps: a trace of the rename beside a whole map counts as whole, and a second run removes it.
// After a restore, second runs of both kinds are made on every state: each finishes what the
// restore left its own way, converting every map or restoring every one.
TEST(SeamExplorer, EveryPowerCutLeavesEveryMapWholeAndASecondRunFinishesIt) {
  using FileSystem = SeamExplorer::FileSystem;
  const std::pair<FileSystem, const char*> systems[] = {
      {FileSystem::kFull, "full"},
      {FileSystem::kNoNoReplace, "no never-replace rename"},
      {FileSystem::kNoLinks, "no never-replace rename, no hard links"}};
  Figures all;
  for (const auto& [fs, fsName] : systems) {
    for (const Batch& b : Batches()) {
      SCOPED_TRACE(std::string(fsName) + ", " + b.name);
      SeamExplorer explorer(b.maps, SeamExplorer::Drop::kNothing, fs, b.kind);
      const Figures f = explorer.Explore(true);
      EXPECT_EQ(f.broken, 0);
      EXPECT_EQ(f.okNotOnDisk, 0);
      EXPECT_EQ(f.unfinished, 0);
      EXPECT_GT(f.secondRuns, 0);
      std::printf(
          "[ figures  ] %s, %s: %zu calls recorded; %ld disk states judged, %ld second runs; "
          "broken %ld, line not true on disk %ld, not finished %ld, backup lost before the run "
          "%ld\n",
          fsName, b.name, explorer.Calls(), f.states, f.secondRuns, f.broken, f.okNotOnDisk,
          f.unfinished, f.backupLost);
      all.states += f.states;
      all.secondRuns += f.secondRuns;
    }
  }
  std::printf("[ figures  ] in all: %ld disk states judged, %ld second runs\n", all.states,
              all.secondRuns);
}

// The explorer's own check: the same batch with flushes dropped at the seam, as the commit
// made them before it was durable (none), or with one of the two kinds only. Without the
// file's flush a renamed new map, or a restored original, may be lost or cut short, its line
// printed or not; without the folder's, the line may be printed for a map that the disk does
// not hold as it says.
TEST(SeamExplorer, CatchesARunWithoutItsFlushes) {
  using Drop = SeamExplorer::Drop;
  const struct {
    const char* name;
    Drop drop;
    bool broken, okNotOnDisk;
  } cases[] = {{"no flushes (the commit before them)", Drop::kAllFlushes, true, true},
               {"no flush of the file", Drop::kFileFlushes, true, true},
               {"no flush of the folder", Drop::kFolderFlushes, false, true}};
  const std::pair<RunKind, std::vector<Map>> runs[] = {{RunKind::kConvert, FreshBatch()},
                                                       {RunKind::kRestore, ConvertedBatch()}};
  for (const auto& [kind, maps] : runs) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(NameOf(kind)) + ", " + c.name);
      SeamExplorer explorer(maps, c.drop, SeamExplorer::FileSystem::kFull, kind);
      const Figures f = explorer.Explore(false);
      EXPECT_EQ(f.broken > 0, c.broken);
      EXPECT_EQ(f.okNotOnDisk > 0, c.okNotOnDisk);
      std::printf(
          "[ figures  ] %s, %s: %ld disk states judged; broken %ld, line not true on disk %ld\n",
          NameOf(kind), c.name, f.states, f.broken, f.okNotOnDisk);
    }
  }
}

}  // namespace
