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
#include "interrupt.h"
#include "options.h"
#include "platform.h"
#include "reentry.h"
#include "tally.h"
#include "verify.h"

namespace mapup6 {

namespace {

constexpr const char* kModuleText = kUpgradeModuleText;

// Every raise site of the driver, by the line number its message shows (the conversion's are
// in convert.cpp, the queue's in queue.cpp, and 790 and up in commit.cpp and restore.cpp).
constexpr RaiseSite kNameTooLong = {380, "MAP file name too long"};
constexpr RaiseSite kOpenFailed = {394, "unable to open MAP file"};
constexpr RaiseSite kOpenInUse = {394, "unable to open MAP file: in use by another program"};
constexpr RaiseSite kNoMemoryForInput = {400, "not enough memory for MAP file", kEndsRun};
constexpr RaiseSite kReadFailed = {688, "Error reading map file"};
constexpr slong kNoLongerAMapLine = 690;

// The driver's two blocks, kept from map to map: fresh blocks for every map would cost a page
// fault for every page of them. The names are static too: on some hosts a path buffer is
// too large for the stack.
MapImage gInput;
MapImage gOutputs[2];       // a map's image while the next one is converted into the other
std::size_t gOutputAt = 0;  // the block of the map being converted now
MapNames gNames;
FileStamp gInputStamp;  // the map that gInput was read from, as it was before the read

MapImage& Output() {
  return gOutputs[gOutputAt];
}

enum class Load {
  kLoaded,
  kNotAFile,     // not an ordinary file (any more): skipped
  kNotVersion5,  // its first bytes are no version-5 header: skipped
  kVersion6,     // a version-6 map: skipped, saying so
  kRefused,      // an error was raised
};

Load Failed(const RaiseSite& site, int hFile = -1) {
  if (hFile != -1) platClose(hFile);
  RaiseSiteError(site);
  return Load::kRefused;
}

// What the stamp says the file holds after its first `read` bytes, or -1. A read that stops
// there needs no look past it: a file that grows meanwhile is no longer the one stamped.
long LengthAfter(const FileStamp& stamp, long read) {
  const long long after = stamp.size - read;
  return after >= 0 && after <= kLargestMap5 ? static_cast<long>(after) : -1;
}

// A map opened, with its stamp taken in the same look, and what its name holds as far as the
// traces of a rename cut short go.
struct Opened {
  OpenResult result = OpenResult::kFailed;
  int handle = -1;     // set when kOpened
  bool inUse = false;  // the open failed for another program's hold on the file
  NameHolds holds = NameHolds::kNothing;
};

// A failed open cannot tell a missing map from one it may not open: its name is looked at.
Opened OpenMap(const char* filename, FileStamp& stamp) {
  Opened map;
  map.result = platOpenStamped(filename, map.handle, stamp, &map.holds);
  if (map.result == OpenResult::kFailed) {
    map.inUse = platFailedInUse();
    map.holds = platLookAtName(filename);
  }
  return map;
}

// Reads the header first: only a version-5 map is read further, and never past the longest
// map there can be. A file shorter than a header is left to the conversion to report. Its
// stamp was taken before the first byte is read, so that a save during the read shows too.
// With `held`, the map is held open and only its header is read: what is left to read is
// told in `rest`, for the converter, which reads it where it converts it.
Load ReadOpened(const Opened& opened, const char* filename, MapImage& image, const FileStamp& stamp,
                int* held = nullptr, UnreadRest* rest = nullptr) {
  if (opened.result == OpenResult::kNotAFile) return Load::kNotAFile;
  if (opened.result != OpenResult::kOpened) return Failed(opened.inUse ? kOpenInUse : kOpenFailed);
  int hFile = opened.handle;
  HEADER5 header;
  const long got = platRead(hFile, &header, sizeof header);
  if (got < 0) return Failed(kReadFailed, hFile);
  const bool whole = got == sizeof header;
  if (whole && IsVersion6(header)) {
    platClose(hFile);
    return Load::kVersion6;
  }
  const bool map5 = whole && IsVersion5(header);
  // Only a map to convert is held against other programs, from its read to its commit.
  if (held != nullptr && map5 && !platHold(filename, hFile))
    return Failed(platFailedInUse() ? kOpenInUse : kOpenFailed, hFile);
  // The first bytes of a file that is no map stay in hand too: they tell what it is instead.
  if (!image.Reserve(map5 ? kLargestMap5 : static_cast<slong>(got)))
    return Failed(kNoMemoryForInput, hFile);
  std::memcpy(image.bytes.get(), &header, static_cast<std::size_t>(got));
  image.length = static_cast<slong>(got);
  if (whole && !map5) {
    platClose(hFile);
    return Load::kNotVersion5;
  }
  const UnreadRest unread = {whole ? hFile : -1, LengthAfter(stamp, got)};
  if (held != nullptr) {
    *held = hFile;
    *rest = unread;
    return Load::kLoaded;
  }
  const bool read = ReadRest(image, unread);
  platClose(hFile);
  if (!read) return Failed(kReadFailed);
  return Load::kLoaded;
}

// Opens the map and reads it whole.
Load LoadMap(const char* filename, MapImage& image, FileStamp& stamp) {
  return ReadOpened(OpenMap(filename, stamp), filename, image, stamp);
}

// The original of the map being converted, held open from its read until its commit takes
// it over; closed when the map goes no further.
class HeldOriginal {
 public:
  HeldOriginal() = default;
  explicit HeldOriginal(int handle) : handle_(handle) {}
  ~HeldOriginal() {
    if (handle_ != -1) platClose(handle_);
  }
  HeldOriginal(const HeldOriginal&) = delete;
  HeldOriginal& operator=(const HeldOriginal&) = delete;
  int* Receive() { return &handle_; }
  int Handle() const { return handle_; }
  int Release() { return std::exchange(handle_, -1); }

 private:
  int handle_ = -1;
};

// The line of the map being converted. It begins only once the lines of the maps still in the
// group are printed: a map whose commit joins the group says nothing until the group is
// settled.
struct Line {
  const char* filespec = nullptr;  // null once it has begun, or between maps
  bool converted = false;          // "=> NAME" follows the name
};
Line gLine;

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
Parked gParked;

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

bool StageParked();

// Settles the group, the parked map's commit first joined to it.
bool SettleGroup() {
  return StageParked() && groupSettle(kLines);
}

// Begins the current map's line after the lines of the group; false when settling the group
// raised an error, which is then the run's report instead of anything of this map.
bool BeginLine() {
  if (gLine.filespec == nullptr || groupSettling()) return true;
  const Line line = std::exchange(gLine, {});
  if (!SettleGroup()) return false;
  PrintHead(line);
  return true;
}

// An error's report continues the line of the map it concerns.
void BeginLineOfError() {
  BeginLine();
}

EHF gRunHandler = nullptr;  // the handler ReportAndGoOn replaced, for the errors of the run
bool gMapFailed = false;    // the error raised was its map's own: the run goes on

// The handler of a run that goes on past a map's own error (-k, -n): the error ends its map's
// line, as it would end the run's, and is kept for the summary. Any other error is the handler
// it replaced's, which ends the run.
ErrorResult ReportAndGoOn(const Error& error) {
  if ((error.flags & EF_CANIGNORE) == 0) return gRunHandler ? gRunHandler(error) : ER_IGNORE;
  gMapFailed = true;
  errPrint(error);
  tallyFailedError(error.module, static_cast<int>(error.line), error.description);
  return ER_IGNORE;
}

// The map is missing beside a temporary file of its name: finished only when its original, in
// the backup, converts to exactly the bytes of that file. Anything else is left as it is. The
// group before it is settled.
void FinishInterruptedRun(const char* filespec, const MapNames& names) {
  static char backup[kPathSize];  // static: a path buffer may be too large for the stack
  static char temp[kPathSize];
  MAPUP6_NOT_REENTERED();  // a raise runs the error's prelude and handler
  if (!FindBackup(names, backup)) {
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
  const Load loaded = LoadMap(backup, gInput, gInputStamp);
  if (loaded == Load::kRefused) return;
  Finish finish = Finish::kNotProven;
  if (loaded == Load::kLoaded) {
    switch (ConvertImage(gInput.bytes.get(), gInput.length, Output())) {
      case Conversion::kConverted:
        if (!gOptions.dryRun) {
          finish = FinishCommit(names, Output().View());
        } else if (CanFinishCommit(names, Output().View(), temp)) {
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
    gLine = {};  // its line is a converted map's, whole
    if (BeginConverted(filespec, true))
      conSay(" (finished from %s, left by an interrupted run)\n", names.tempname);
  } else if (finish == Finish::kNotProven) {
    BeginLine();
    tallySkipped(filespec, {}, "not found, its leftover is not the conversion of its backup");
    conSay(
        "not found; %s left by an interrupted run is not the conversion of %s: left "
        "alone (move %s away, rename %s to %s, run again)\n",
        names.tempname, backup, names.tempname, backup, names.filename);
  }
}

// True when the backup `backup` is a whole version-5 map: one that converts. Nothing it finds
// is reported; gInput holds the backup afterwards.
bool BackupIsWhole(const char* backup) {
  static FileStamp stamp;
  HeldError refused;  // the answer, never the run's report
  const ErrorHold hold(refused);
  return LoadMap(backup, gInput, stamp) == Load::kLoaded &&
         ConvertImage(gInput.bytes.get(), gInput.length, Output()) == Conversion::kConverted;
}

// A file whose first bytes, in gInput, are no map's, beside a whole original under its backup
// name: what a disk that dropped the new map's writes leaves. Its error says where the original
// is and how to get it back; false, with nothing raised and gInput as it was, for any other.
bool RaiseNoLongerAMap() {
  static char backup[kPathSize];  // static: on some hosts a path buffer is too large for the stack
  static char description[3 * kPathSize + 128];
  static const RaiseSite site = {kNoLongerAMapLine, description};
  const char* what = NoMapHeader(gInput.View());
  if (what == nullptr || !FindBackup(gNames, backup)) return false;
  HEADER5 first;  // what gInput holds of the file, a header at most, while the backup is read
  const slong length = gInput.length;
  std::memcpy(&first, gInput.bytes.get(), static_cast<std::size_t>(length));
  if (!BackupIsWhole(backup)) {
    std::memcpy(gInput.bytes.get(), &first, static_cast<std::size_t>(length));
    gInput.length = length;
    return false;
  }
  const std::string_view advice = RestoreAdvice(backup, gNames.filename);
  std::snprintf(description, sizeof description, "no longer a map (%s): %.*s", what,
                static_cast<int>(advice.size()), advice.data());
  RaiseSiteError(site);
  return true;
}

// The rest of the line of the map `filespec`, left as it is without an error; with `said`
// false, only its count and record.
void PrintSkipped(const char* filespec, const char* why, const char* note = "", bool said = true) {
  static char reason[256];
  std::snprintf(reason, sizeof reason, "%s%s", why, note);
  tallySkipped(filespec, {}, reason);
  if (said) conSay("%s, skipping%s\n", why, note);
}

// A map converted already, whose line needs no look: under -q it has none, and nothing is
// settled for it. Records keep their order, so a run of records settles the group first.
void SkipConverted(const char* filespec) {
  const bool said = !gOptions.quiet || conRecords();
  if (!said || BeginLine())
    PrintSkipped(filespec, "not expected format", " (already version 6)", said);
}

// Under -n, what the commit of a converted map would find in its way, said as the commit would
// say it, or its line as the commit's would be; nothing is changed.
void ForeseeCommit(const char* filespec) {
  if (!RaiseFault(ForeseeStage(gNames, Output().View()))) return;
  gLine = {};  // its line is a converted map's, whole
  if (BeginConverted(filespec)) conSay("\n");
}

// A map's own error under -k or -n, raised and reported: the map is left as it was and the run
// goes on. False for any other, or none.
bool GoOnPastMapError() {
  if (!std::exchange(gMapFailed, false)) return false;
  errRearm();
  return true;
}

// Adds the parked map's commit to the group: its new file written under the temporary name.
bool StageConverted(const Parked& map) {
  static MapNames names;  // static: on some hosts a path buffer is too large for the stack
  HeldOriginal held(map.held);
  MakeNames(map.filespec, map.nameAt, names);  // made again: they fitted when it was read
  const std::span<const BYTE> image = gOutputs[map.outputAt].View();
  if (!groupHasRoom(map.filespec, map.nameAt, image.size()) && !SettleGroup()) return false;
  StagedFile staged;
  staged.original = map.original;
  staged.held = held.Handle();  // the commit gives the new file its attributes
  const Fault fault = StageImage(names, image, staged, SettleGroup);
  if (fault != nullptr) {
    BeginLine();  // here, not in the prelude: another map's report may be running it
    return RaiseFault(fault);
  }
  staged.held = held.Release();
  groupAdd(map.filespec, map.nameAt, staged, image.size());
  conRecord({"written", map.filespec});  // its new file, not yet durable
  if (conRecords()) conFlush();          // as it comes; a lost one ends the run between maps
  return true;
}

// Stages the parked map, whose line is the current one meanwhile; false when an error was
// raised that the run does not go on past.
bool StageParked() {
  if (gParked.filespec == nullptr) return true;
  const Parked map = std::exchange(gParked, {});
  const Line current = std::exchange(gLine, {map.filespec, true});
  const bool staged = StageConverted(map) || GoOnPastMapError();
  gLine = current;
  return staged;
}

// Lets the parked map go unstaged, as it was, for a run that must end at once.
void DropParked() {
  if (gParked.filespec != nullptr) platClose(std::exchange(gParked, {}).held);
}

// True when the maps in hand, the group's and the parked one, are all of the folder of
// `filespec`.
bool InHandInFolderOf(const char* filespec, std::size_t nameAt) {
  if (!groupInFolderOf(filespec, nameAt)) return false;
  return gParked.filespec == nullptr ||
         (gParked.nameAt == nameAt && std::memcmp(gParked.filespec, filespec, nameAt) == 0);
}

// True when a map in hand has the name `name` in any case.
bool InHandHolds(std::string_view name) {
  return groupHolds(name) ||
         (gParked.filespec != nullptr && platSameName(gParked.filespec + gParked.nameAt, name));
}

// Reads the rest of the map and converts it while the parked map, read before it, is staged;
// an error of the read or the conversion is raised only after any of the parked map's.
Conversion ConvertWhileStaging(const UnreadRest& rest) {
  cvtStart(gInput, rest, Output());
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
void UpgradeFile(const char* filespec, std::size_t nameAt, const FolderId* listed) {
  const HostPathResult named = MakeNames(filespec, nameAt, gNames);
  if (named == HostPathResult::kUnreachable) {
    if (BeginLine()) PrintSkipped(filespec, "cannot be named on this host");
    return;
  }
  if (named != HostPathResult::kDone) {
    RaiseSiteError(kNameTooLong);
    return;
  }
  // The group is of one folder, which the run works in, holding its lock, until it is settled.
  if (!InHandInFolderOf(filespec, nameAt) && !SettleGroup()) return;
  if (enterFolder({gNames.filename, gNames.nameAt}, {filespec, nameAt}, listed) !=
      Entered::kWorking)
    return;
  // A map queued again, under any spelling, is read only once its first commit is done.
  if (InHandHolds(filespec + nameAt) && !SettleGroup()) return;
  // The open looks at the map's name too, so the look for what an interrupted run left in
  // its place needs no look of its own.
  const Opened opened = OpenMap(gNames.filename, gInputStamp);
  if (LeftoverInPlaceOfMap(gNames, opened.holds)) {
    if (opened.handle != -1) platClose(opened.handle);
    if (SettleGroup()) FinishInterruptedRun(filespec, gNames);
    return;
  }
  HeldOriginal held;
  UnreadRest rest;
  const Load loaded =
      ReadOpened(opened, gNames.filename, gInput, gInputStamp, held.Receive(), &rest);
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
  gLine.converted = true;
  if (gOptions.dryRun) {
    ForeseeCommit(filespec);
    return;
  }
  static char parkedPath[kPathSize];  // static: on some hosts too large for the stack
  std::snprintf(parkedPath, sizeof parkedPath, "%s", filespec);  // it fitted the queue
  gParked = {parkedPath, nameAt, held.Release(), gInputStamp, gOutputAt};
  gOutputAt ^= 1;  // the next map is converted while this one is written
}

// The last map of the queue, copied once it is in hand: a map's error that ends the run left
// maps after it unless it is that map's.
char gLastQueued[kPathSize];  // static: on some hosts too large for the stack
bool gLastInHand = false;

// The last line of a run that a map's own error ends, where maps after it were left as they
// were: without -k that error ends the run, and -k would have gone on. Not for an error that
// ends the run whatever -k says.
void SayStopped(const Error& error) {
  if ((error.flags & EF_CANIGNORE) == 0) return;
  if (gLastInHand && tallyBegunName() == gLastQueued) return;  // nothing came after it
  conSay(
      "stopped at this error: the maps after it were left as they were (-k goes on past such "
      "a map)\n");
}

// Drops the maps in hand, each left as it was, for a run that must end at once.
void DropInHand() {
  DropParked();
  groupDrop(kLines);
}

void Upgrade(const char* filespec, std::size_t nameAt, const FolderId* listed) {
  errSetPrelude(BeginLineOfError);
  gLine = {filespec, false};
  tallyBegun(nullptr);
  UpgradeFile(filespec, nameAt, listed);
  gLine = {};
}

}  // namespace

void ProcessFile(const char* filespec, std::size_t nameAt) {
  Upgrade(filespec, nameAt, nullptr);
  if (!errWasRaised()) SettleGroup();
}

void ProcessQueue(QueuePlace after) {
  const bool goesOn = gOptions.GoesOn();
  if (goesOn) gRunHandler = errSetHandler(ReportAndGoOn);
  errSetAfterword(SayStopped);
  QueuedPath map;
  while (!errWasRaised() && queueNext(after, map)) {
    if (after.at >= queueEnd().at && !gLastInHand) {
      std::snprintf(gLastQueued, sizeof gLastQueued, "%s", map.name);  // it fitted the queue
      gLastInHand = true;
    }
    if (intRequested()) {
      DropInHand();  // their renames have not begun: the maps stay as they were
      intEnd();
    }
    Upgrade(map.name, map.nameAt, map.listed);
    // Between maps the run may end: a lost line leaves every map after it as it was.
    if (!conFlush()) {
      DropInHand();
      conExit(1);
    }
    GoOnPastMapError();  // a map's own error under -k or -n ended only that map
  }
  if (!errWasRaised()) SettleGroup();
  cvtStop();
  leaveFolder();
  if (intRequested()) intEnd();  // after the group's lines, or once it was dropped
  errSetAfterword(nullptr);
  if (goesOn) errSetHandler(gRunHandler);
}

}  // namespace mapup6
