// mapup6.cpp - the conversion run: each queued map read, converted while the one before it is
// written, committed a group at a time, and its line printed.
#include "mapup6.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "commit.h"
#include "console.h"
#include "convert.h"
#include "converter.h"
#include "error.h"
#include "group.h"
#include "groupedrun.h"
#include "leftover.h"
#include "mapread.h"
#include "options.h"
#include "platform.h"
#include "restore.h"
#include "run.h"
#include "tally.h"
#include "verify.h"

namespace mapup6 {

namespace {

constexpr const char* kModuleText = kUpgradeModuleText;

// Every raise site of the driver, by the line number its message shows (the conversion's are
// in convert.cpp, the read's in mapread.cpp, a map's name in groupedrun.cpp, the queue's in
// queue.cpp, and 790 and up in commit.cpp and restore.cpp, 820 and up in restorerun.cpp).
constexpr RaiseSite kReadFailed = {688, "Error reading map file"};
constexpr slong kNoLongerAMapLine = 690;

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

// Begins the line of a map that converted, or would under -n, up to its verdict; false under
// -q, where it has no line. `finished`: the map was finished from a leftover.
bool BeginConverted(const char* filespec, bool finished = false) {
  const char* kind = gOptions.dryRun ? "would-convert" : finished ? "finished" : "converted";
  tallyConverted(kind, filespec);
  if (gOptions.quiet) return false;
  conSay("%s => %s %s", filespec, filespec, gOptions.dryRun ? "would convert" : "OK.");
  return true;
}

void PrintCommitted(const char* filespec, const GroupCommit& /*commit*/) {
  if (BeginConverted(filespec)) conSay("\n");
  conFlush();  // each line in one write, as its map is done
}

void PrintFailing(const char* filespec) {
  PrintHead({filespec, true});
}

// Under -k the whole line of a map whose own fault the group went on past.
void PrintFaultedToo(const char* filespec, const RaiseSite& fault) {
  PrintFaulted({filespec, true}, fault);
}

constexpr GroupLines kLines = {PrintCommitted, PrintFailing, PrintLeftBeside, PrintFaultedToo};

// The run that converts the queued maps: each read, converted while the map before it is staged,
// and committed a group at a time. Its blocks are kept from map to map: fresh blocks for every
// map would cost a page fault for every page of them.
class ConvertRun final : public GroupedRun {
 public:
  ConvertRun() : GroupedRun(kLines) {}
  void Stop() override { cvtStop(); }

  /// The conversion whose maps are in hand: the commit's callbacks reach it through this.
  static ConvertRun& Current();

 private:
  void DoMap(const char* filespec, std::size_t nameAt, const FolderId* listed) override;
  bool SettleHeld() override { return StageParked(); }
  void DropHeld() override;
  bool InHandInFolderOf(const char* filespec, std::size_t nameAt) const override;
  bool InHandHolds(std::string_view name) const override;
  MapImage& Output() { return outputs_[outputAt_]; }
  FinishBlocks Blocks() { return {input_, Output(), backup_, found_}; }
  void FinishInterruptedRun(const char* filespec);
  bool FinishInterruptedRestore(const char* filespec);
  bool FinishRestoredBeside();
  void ClearSetAsideBeside();
  bool BackupIsWhole(const char* backup);
  bool RaiseNoLongerAMap();
  void SkipConverted(const char* filespec);
  void ForeseeCommit(const char* filespec);
  bool StageConverted(const Parked& map);
  bool StageParked();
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
  Parked parked_;
};

ConvertRun& ConvertRun::Current() {
  static ConvertRun conversion;  // static: its path buffers may be too large for the stack
  return conversion;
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
  const Leftover finish = FinishConversionLeftover(names, Blocks(), gOptions.dryRun);
  if (finish == Leftover::kFinished) {
    line_ = {};  // its line is a converted map's, whole
    if (BeginConverted(filespec, true))
      conSay(" (finished from %s, left by an interrupted run)\n", names.tempname);
  } else if (finish != Leftover::kRefused && BeginLine()) {
    SayLeftoverLeftAlone(filespec, names, backup_, finish == Leftover::kNoBackup);
  }
}

// The map is missing beside NAME.MR~, which an interrupted restore left: the restore is
// finished first, on the same proof as a restore run's, and the original it puts back is then
// converted as any map. True when there is a map to convert now; otherwise its line is done.
bool ConvertRun::FinishInterruptedRestore(const char* filespec) {
  const Leftover finish = FinishRestoreLeftover(names_, Blocks(), gOptions.dryRun);
  if (finish != Leftover::kFinished) {
    if (finish != Leftover::kRefused && BeginLine())
      SaySetAsideLeftAlone(filespec, names_, found_, backup_, finish == Leftover::kNoBackup);
    return false;
  }
  if (!gOptions.dryRun) return true;
  line_ = {};  // under -n the original would be the map, and Output() holds its conversion
  if (BeginConverted(filespec)) conSay("\n");
  return false;
}

// A restore stopped after its renames left NAME.MR~, the conversion of this original, beside
// it: the restore is finished by its own rule before the map is converted again, so that
// nothing of it stays. False when that failed, its error raised.
bool ConvertRun::FinishRestoredBeside() {
  if (gOptions.dryRun || !FindSetAside(names_, found_)) return true;
  return RemoveSetAsideLeftover(names_, Output().View()) != Finish::kFailed;
}

// A restore stopped before its renames may have left NAME.MR~ beside the converted map, the
// map's own bytes or no map: nothing of the restore to finish, but a file that holds nothing
// of its own, removed as the restore's first step removes it. Another file stays; nothing
// found here is reported.
void ConvertRun::ClearSetAsideBeside() {
  if (gOptions.dryRun || !FindSetAside(names_, found_)) return;
  FileStamp stamp;
  HeldError refused;
  const ErrorHold hold(refused);
  if (LoadMap(names_.filename, input_, stamp, {.version6 = true}) == Load::kLoaded)
    (void)StageRestore(names_, input_.View());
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
  const std::string advice = RestoreAdviceFor(backup_, names_.filename);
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
  if (!group_.HasRoom(filespec, map.nameAt, image.size()) && !Settle()) return false;
  StagedFile staged;
  staged.original = map.original;
  staged.held = held.Handle();  // the commit gives the new file its attributes
  const Fault fault = StageImage(parkedNames_, image, staged, SettleEarlier);
  if (fault != nullptr) {
    BeginLine();  // here, not in the prelude: another map's report may be running it
    return RaiseFault(fault);
  }
  staged.held = held.Release();
  group_.Add(filespec, map.nameAt, staged, image.size());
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

// Lets the parked map go unstaged, as it was, for a run that must end at once.
void ConvertRun::DropHeld() {
  if (parked_.filespec != nullptr) platClose(std::exchange(parked_, {}).held);
}

// True when the maps in hand, the group's and the parked one, are all of the folder of
// `filespec`.
bool ConvertRun::InHandInFolderOf(const char* filespec, std::size_t nameAt) const {
  if (!GroupedRun::InHandInFolderOf(filespec, nameAt)) return false;
  return parked_.filespec == nullptr ||
         (parked_.nameAt == nameAt && std::memcmp(parked_.filespec, filespec, nameAt) == 0);
}

// True when a map in hand has the name `name` in any case.
bool ConvertRun::InHandHolds(std::string_view name) const {
  return GroupedRun::InHandHolds(name) ||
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
void ConvertRun::DoMap(const char* filespec, std::size_t nameAt, const FolderId* listed) {
  if (!EnterMapFolder(filespec, nameAt, listed, names_)) return;
  // The open looks at the map's name too, so the look for what an interrupted run left in
  // its place needs no look of its own.
  Opened opened = OpenMap(names_.filename, inputStamp_);
  if (LeftoverInPlaceOfMap(names_, opened.holds)) {
    if (opened.handle != -1) platClose(opened.handle);
    if (Settle()) FinishInterruptedRun(filespec);
    return;
  }
  if (opened.holds != NameHolds::kFileOfItsOwn && SetAsideInPlaceOfMap(names_)) {
    if (opened.handle != -1) platClose(opened.handle);
    if (!Settle() || !FinishInterruptedRestore(filespec)) return;
    opened = OpenMap(names_.filename, inputStamp_);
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
    ClearSetAsideBeside();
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
  if (result != Conversion::kConverted || !FinishRestoredBeside()) return;
  line_.converted = true;
  if (gOptions.dryRun) {
    ForeseeCommit(filespec);
    return;
  }
  std::snprintf(parkedPath_, sizeof parkedPath_, "%s", filespec);  // it fitted the queue
  parked_ = {parkedPath_, nameAt, held.Release(), inputStamp_, outputAt_};
  outputAt_ ^= 1;  // the next map is converted while this one is written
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
