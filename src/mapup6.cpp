// mapup6.cpp - the per-file driver: each queued map read, converted, committed a group at a
// time, and its line printed.
#include "mapup6.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "commit.h"
#include "console.h"
#include "convert.h"
#include "converter.h"
#include "error.h"
#include "folderlock.h"
#include "group.h"
#include "mapread.h"
#include "options.h"
#include "platform.h"
#include "run.h"
#include "tally.h"
#include "verify.h"

namespace mapup6 {

namespace {

constexpr const char* kModuleText = kUpgradeModuleText;

// Every raise site of the driver, by the line number its message shows (the conversion's are
// in convert.cpp, the read's in mapread.cpp, the queue's in queue.cpp and the commit's, from
// 790 to 806, in commit.cpp).
constexpr RaiseSite kNameTooLong = {380, "MAP file name too long"};
constexpr RaiseSite kReadFailed = {688, "Error reading map file"};
constexpr slong kNoLongerAMapLine = 690;

// The line of the map being converted. It begins only once the lines of the maps still in the
// group are printed: a map whose commit joins the group says nothing until the group is
// settled.
struct Line {
  const char* filespec = nullptr;  // null once it has begun, or between maps
  bool converted = false;          // "=> NAME" follows the name
};

// The map converted last, whose commit waits until the next map is read and its conversion
// begun: the device then writes this one while the converter works on the next. Its path is
// its own copy: the queue gives each path only until the next.
struct Parked {
  const char* filespec = nullptr;  // null when no map is parked
  std::size_t nameAt = 0;
  int held = -1;             // the map itself, held since its read
  FileStamp original;        // the map as it was read
  std::size_t outputAt = 0;  // the block of its image
};

// Prints the beginning of a map's line: its name, and "=> NAME" after a map that converted.
void PrintHead(const Line& line) {
  conSay("%s ", line.filespec);
  if (line.converted) conSay("=> %s ", line.filespec);
  tallyBegun(line.filespec, line.converted);  // an error's report ends this line
}

// Begins the line of a map that converted, or would under -n, up to its verdict; false under
// -q, where it has no line. `finished`: the map was finished from a leftover.
bool BeginConverted(const char* filespec, bool finished = false) {
  const char* kind = gOptions.dryRun ? "would-convert" : finished ? "finished" : "converted";
  tallyConverted(kind, filespec);
  if (gOptions.quiet) return false;
  conSay("%s => %s %s", filespec, filespec, gOptions.dryRun ? "would convert" : "OK.");
  return true;
}

void PrintCommitted(const char* filespec) {
  if (BeginConverted(filespec)) conSay("\n");
  conFlush();  // each line in one write, as its map is done
}

void PrintFailing(const char* filespec) {
  PrintHead({filespec, true});
}

void PrintLeftBeside(const char* filespec, const char* tempname) {
  conSay("%s left as it was; its new file %s could not be removed (a second run removes it)\n",
         filespec, tempname);
  conRecord({"left-beside", filespec, tempname});
  conFlush();
}

// The same shape as the error's own line, which another's report follows; under -k the whole
// line of a map whose own fault the group went on past.
void PrintFaultedToo(const char* filespec, const RaiseSite& fault) {
  constexpr const char* kFormat = "%s => %s %s (%i): %s";
  const int line = static_cast<int>(fault.line);
  conSay(kFormat, filespec, filespec, kModuleText, line, fault.description);
  conSay("\n");
  tallyFailed(kFormat, filespec, filespec, kModuleText, line, fault.description);
  tallyFailedRecord(filespec, line, fault.description);
}

constexpr GroupLines kLines = {PrintCommitted, PrintFailing, PrintLeftBeside, PrintFaultedToo};

// The rest of the line of the map `filespec`, left as it is without an error; with `said`
// false, only its count and record.
void PrintSkipped(const char* filespec, const char* why, const char* note = "", bool said = true) {
  char reason[256];
  std::snprintf(reason, sizeof reason, "%s%s", why, note);
  tallySkipped(filespec, {}, reason);
  if (said) conSay("%s, skipping%s\n", why, note);
}

// The run that converts the queued maps: each read, converted while the map before it is staged,
// and committed a group at a time. Its blocks are kept from map to map: fresh blocks for every
// map would cost a page fault for every page of them.
class ConvertRun final : public MapRun {
 public:
  void Do(const QueuedPath& map) override;
  bool Settle() override { return StageParked() && groupSettle(kLines); }
  void Drop() override;
  void Stop() override { cvtStop(); }

  /// The conversion whose maps are in hand: the error prelude and the commit's callbacks
  /// reach it through this.
  static ConvertRun& Current();

  /// Begins the current map's line after the lines of the group; false when settling the
  /// group raised an error, which is then the run's report instead of anything of this map.
  bool BeginLine();

 private:
  MapImage& Output() { return outputs_[outputAt_]; }
  void Upgrade(const char* filespec, std::size_t nameAt, const FolderId* listed);
  void FinishInterruptedRun(const char* filespec);
  bool BackupIsWhole(const char* backup);
  bool RaiseNoLongerAMap();
  void SkipConverted(const char* filespec);
  void ForeseeCommit(const char* filespec);
  bool StageConverted(const Parked& map);
  bool StageParked();
  bool InHandInFolderOf(const char* filespec, std::size_t nameAt) const;
  bool InHandHolds(std::string_view name) const;
  Conversion ConvertWhileStaging(const UnreadRest& rest);

  MapImage input_;
  MapImage outputs_[2];         // a map's image while the next one is converted into the other
  std::size_t outputAt_ = 0;    // the block of the map being converted now
  MapNames names_;              // the current map's
  MapNames parkedNames_;        // the parked map's, while it is staged
  FileStamp inputStamp_;        // the map that input_ was read from, as it was before the read
  char backup_[kPathSize];      // a backup found beside the current map, as stored
  char found_[kPathSize];       // a leftover found beside it, as stored
  char parkedPath_[kPathSize];  // the parked map's path, its own copy
  char description_[3 * kPathSize + 128];  // the text of error 690, which names both files
  RaiseSite noLongerAMap_ = {kNoLongerAMapLine, description_};
  Line line_;
  Parked parked_;
};

ConvertRun& ConvertRun::Current() {
  static ConvertRun conversion;  // static: its path buffers may be too large for the stack
  return conversion;
}

bool ConvertRun::BeginLine() {
  if (line_.filespec == nullptr || groupSettling()) return true;
  const Line line = std::exchange(line_, {});
  if (!Settle()) return false;
  PrintHead(line);
  return true;
}

// An error's report continues the line of the map it concerns.
void BeginLineOfError() {
  ConvertRun::Current().BeginLine();
}

// Settles the group for the commit of a map whose names may be in its way.
bool SettleEarlier() {
  return ConvertRun::Current().Settle();
}

// The map is missing beside a temporary file of its name: finished only when its original, in
// the backup, converts to exactly the bytes of that file. Anything else is left as it is. The
// group before it is settled.
void ConvertRun::FinishInterruptedRun(const char* filespec) {
  const MapNames& names = names_;
  if (!FindBackup(names, backup_)) {
    BeginLine();
    if (platExists(names.filename)) {  // one file under both names, with no original beside
      tallySkipped(filespec, {}, "also named as a leftover, with no backup beside it");
      conSay(
          "is also named %s, as an interrupted run may leave it, but has no %s beside it: "
          "left alone (if it is the map you want, remove the name %s)\n",
          names.tempname, names.bakfilename, names.tempname);
      return;
    }
    tallySkipped(filespec, {}, "not found, its leftover has no backup beside it");
    conSay(
        "not found; %s left by an interrupted run has no %s beside it: left alone (if "
        "it is the new map, rename it to %s)\n",
        names.tempname, names.bakfilename, names.filename);
    return;
  }
  const Load loaded = LoadMap(backup_, input_, inputStamp_);
  if (loaded == Load::kRefused) return;
  Finish finish = Finish::kNotProven;
  if (loaded == Load::kLoaded) {
    switch (ConvertImage(input_.bytes.get(), input_.length, Output())) {
      case Conversion::kConverted:
        if (!gOptions.dryRun) {
          finish = FinishCommit(names, Output().View());
        } else if (CanFinishCommit(names, Output().View(), found_)) {
          finish = Finish::kFinished;
        }
        break;
      case Conversion::kNotVersion5:
        break;
      case Conversion::kRefused:
        return;
    }
  }
  if (finish == Finish::kFinished) {
    line_ = {};  // its line is a converted map's, whole
    if (BeginConverted(filespec, true))
      conSay(" (finished from %s, left by an interrupted run)\n", names.tempname);
  } else if (finish == Finish::kNotProven) {
    BeginLine();
    tallySkipped(filespec, {}, "not found, its leftover is not the conversion of its backup");
    conSay(
        "not found; %s left by an interrupted run is not the conversion of %s: left "
        "alone (move %s away, rename %s to %s, run again)\n",
        names.tempname, backup_, names.tempname, backup_, names.filename);
  }
}

// True when the backup `backup` is a whole version-5 map: one that converts. Nothing it finds
// is reported; input_ holds the backup afterwards.
bool ConvertRun::BackupIsWhole(const char* backup) {
  FileStamp stamp;
  HeldError refused;  // the answer, never the run's report
  const ErrorHold hold(refused);
  return LoadMap(backup, input_, stamp) == Load::kLoaded &&
         ConvertImage(input_.bytes.get(), input_.length, Output()) == Conversion::kConverted;
}

// A file whose first bytes, in input_, are no map's, beside a whole original under its backup
// name: what a disk that dropped the new map's writes leaves. Its error says where the original
// is and how to get it back; false, with nothing raised and input_ as it was, for any other.
bool ConvertRun::RaiseNoLongerAMap() {
  const char* what = NoMapHeader(input_.View());
  if (what == nullptr || !FindBackup(names_, backup_)) return false;
  HEADER5 first;  // what input_ holds of the file, a header at most, while the backup is read
  const slong length = input_.length;
  std::memcpy(&first, input_.bytes.get(), static_cast<std::size_t>(length));
  if (!BackupIsWhole(backup_)) {
    std::memcpy(input_.bytes.get(), &first, static_cast<std::size_t>(length));
    input_.length = length;
    return false;
  }
  const std::string_view advice = RestoreAdvice(backup_, names_.filename);
  std::snprintf(description_, sizeof description_, "no longer a map (%s): %.*s", what,
                static_cast<int>(advice.size()), advice.data());
  RaiseSiteError(noLongerAMap_);
  return true;
}

// A map converted already, whose line needs no look: under -q it has none, and nothing is
// settled for it. Records keep their order, so a run of records settles the group first.
void ConvertRun::SkipConverted(const char* filespec) {
  const bool said = !gOptions.quiet || conRecords();
  if (!said || BeginLine())
    PrintSkipped(filespec, "not expected format", " (already version 6)", said);
}

// Under -n, what the commit of a converted map would find in its way, said as the commit would
// say it, or its line as the commit's would be; nothing is changed.
void ConvertRun::ForeseeCommit(const char* filespec) {
  if (!RaiseFault(ForeseeStage(names_, Output().View()))) return;
  line_ = {};  // its line is a converted map's, whole
  if (BeginConverted(filespec)) conSay("\n");
}

// Adds the parked map's commit to the group: its new file written under the temporary name.
bool ConvertRun::StageConverted(const Parked& map) {
  HeldMap held(map.held);
  const char* filespec = map.filespec;
  MakeNames(filespec, map.nameAt, parkedNames_);  // made again: they fitted when it was read
  const std::span<const BYTE> image = outputs_[map.outputAt].View();
  if (!groupHasRoom(filespec, map.nameAt, image.size()) && !Settle()) return false;
  StagedFile staged;
  staged.original = map.original;
  staged.held = held.Handle();  // the commit gives the new file its attributes
  const Fault fault = StageImage(parkedNames_, image, staged, SettleEarlier);
  if (fault != nullptr) {
    BeginLine();  // here, not in the prelude: another map's report may be running it
    return RaiseFault(fault);
  }
  staged.held = held.Release();
  groupAdd(filespec, map.nameAt, staged, image.size());
  conRecord({"written", filespec});  // its new file, not yet durable
  if (conRecords()) conFlush();      // as it comes; a lost one ends the run between maps
  return true;
}

// Stages the parked map, whose line is the current one meanwhile; false when an error was
// raised that the run does not go on past.
bool ConvertRun::StageParked() {
  if (parked_.filespec == nullptr) return true;
  const Parked map = std::exchange(parked_, {});
  const Line current = std::exchange(line_, {map.filespec, true});
  const bool staged = StageConverted(map) || GoOnPastMapError();
  line_ = current;
  return staged;
}

// Drops the maps in hand, each left as it was, for a run that must end at once.
void ConvertRun::Drop() {
  if (parked_.filespec != nullptr) platClose(std::exchange(parked_, {}).held);
  groupDrop(kLines);
}

// True when the maps in hand, the group's and the parked one, are all of the folder of
// `filespec`.
bool ConvertRun::InHandInFolderOf(const char* filespec, std::size_t nameAt) const {
  if (!groupInFolderOf(filespec, nameAt)) return false;
  return parked_.filespec == nullptr ||
         (parked_.nameAt == nameAt && std::memcmp(parked_.filespec, filespec, nameAt) == 0);
}

// True when a map in hand has the name `name` in any case.
bool ConvertRun::InHandHolds(std::string_view name) const {
  return groupHolds(name) ||
         (parked_.filespec != nullptr && platSameName(parked_.filespec + parked_.nameAt, name));
}

// Reads the rest of the map and converts it while the parked map, read before it, is staged;
// an error of the read or the conversion is raised only after any of the parked map's.
Conversion ConvertRun::ConvertWhileStaging(const UnreadRest& rest) {
  cvtStart(input_, rest, Output());
  const bool staged = StageParked();
  const ConvertedMap converted = cvtFinish();
  if (!staged) return Conversion::kRefused;
  if (converted.unread) {
    RaiseSiteError(kReadFailed);
  } else if (converted.result == Conversion::kRefused) {
    errRaiseHeld(converted.error);
  }
  return converted.result;
}

// Converts the map and parks it, to be staged once the next map is read; what it prints
// waits for the group. `listed`: the folder it was found in, when known.
void ConvertRun::Upgrade(const char* filespec, std::size_t nameAt, const FolderId* listed) {
  const HostPathResult named = MakeNames(filespec, nameAt, names_);
  if (named == HostPathResult::kUnreachable) {
    if (BeginLine()) PrintSkipped(filespec, "cannot be named on this host");
    return;
  }
  if (named != HostPathResult::kDone) {
    RaiseSiteError(kNameTooLong);
    return;
  }
  // The group is of one folder, which the run works in, holding its lock, until it is settled.
  if (!InHandInFolderOf(filespec, nameAt) && !Settle()) return;
  if (enterFolder({names_.filename, names_.nameAt}, {filespec, nameAt}, listed) !=
      Entered::kWorking)
    return;
  // A map queued again, under any spelling, is read only once its first commit is done.
  if (InHandHolds(filespec + nameAt) && !Settle()) return;
  // The open looks at the map's name too, so the look for what an interrupted run left in
  // its place needs no look of its own.
  const Opened opened = OpenMap(names_.filename, inputStamp_);
  if (LeftoverInPlaceOfMap(names_, opened.holds)) {
    if (opened.handle != -1) platClose(opened.handle);
    if (Settle()) FinishInterruptedRun(filespec);
    return;
  }
  HeldMap held;
  UnreadRest rest;
  const Load loaded =
      ReadOpened(opened, names_.filename, input_, inputStamp_, {false, held.Receive(), &rest});
  if (loaded == Load::kNotAFile) {
    if (BeginLine()) PrintSkipped(filespec, "not an ordinary file");
    return;
  }
  if (loaded == Load::kVersion6) {
    SkipConverted(filespec);
    return;
  }
  if (loaded == Load::kRefused || RaiseNoLongerAMap()) return;
  const Conversion result =
      loaded == Load::kNotVersion5 ? Conversion::kNotVersion5 : ConvertWhileStaging(rest);
  if (result == Conversion::kNotVersion5) {
    if (BeginLine()) PrintSkipped(filespec, "not expected format");
    return;
  }
  if (result != Conversion::kConverted) return;
  line_.converted = true;
  if (gOptions.dryRun) {
    ForeseeCommit(filespec);
    return;
  }
  std::snprintf(parkedPath_, sizeof parkedPath_, "%s", filespec);  // it fitted the queue
  parked_ = {parkedPath_, nameAt, held.Release(), inputStamp_, outputAt_};
  outputAt_ ^= 1;  // the next map is converted while this one is written
}

void ConvertRun::Do(const QueuedPath& map) {
  errSetPrelude(BeginLineOfError);
  line_ = {map.name, false};
  tallyBegun(nullptr);
  Upgrade(map.name, map.nameAt, map.listed);
  line_ = {};
}

}  // namespace

void ProcessFile(const char* filespec, std::size_t nameAt) {
  ConvertRun& conversion = ConvertRun::Current();
  conversion.Do({filespec, nameAt});
  if (!errWasRaised()) conversion.Settle();
}

void ProcessQueue(QueuePlace after) {
  RunQueue(ConvertRun::Current(), after);
}

}  // namespace mapup6
