// mapup6.cpp - the per-file driver: each queued map read, converted, committed a group at a
// time, and its line printed.
#include "mapup6.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "commit.h"
#include "console.h"
#include "convert.h"
#include "error.h"
#include "folderlock.h"
#include "group.h"
#include "interrupt.h"
#include "platform.h"
#include "reentry.h"

namespace mapup6 {

namespace {

constexpr const char* kModuleText = kUpgradeModuleText;

// Every raise site of the driver, by the line number its message shows (the conversion's are
// in convert.cpp, the queue's in queue.cpp and the commit's, from 790 to 804, in commit.cpp).
constexpr RaiseSite kNameTooLong = {380, "MAP file name too long"};
constexpr RaiseSite kOpenFailed = {394, "unable to open MAP file"};
constexpr RaiseSite kOpenInUse = {394, "unable to open MAP file: in use by another program"};
constexpr RaiseSite kNoMemoryForInput = {400, "not enough memory for MAP file"};
constexpr RaiseSite kReadFailed = {688, "Error reading map file"};

// The driver's two blocks, kept from map to map: fresh blocks for every map would cost a page
// fault for every page of them. The names are static too: on some hosts a path buffer is
// too large for the stack.
MapImage gInput;
MapImage gOutput;
MapNames gNames;
FileStamp gInputStamp;  // the map that gInput was read from, as it was before the read

enum class Load {
  kLoaded,
  kNotAFile,     // not an ordinary file (any more): skipped
  kNotVersion5,  // its first bytes are no version-5 header: skipped
  kRefused,      // an error was raised
};

Load Failed(const RaiseSite& site, int hFile = -1) {
  if (hFile != -1) platClose(hFile);
  RaiseSiteError(site);
  return Load::kRefused;
}

// Reads the header first: only a version-5 map is read further, and never past the longest
// map there can be. A file shorter than a header is left to the conversion to report. Its
// stamp is taken before the first byte is read, so that a save during the read shows too.
Load LoadMap(const char* filename, MapImage& image, FileStamp& stamp, int* held = nullptr) {
  int hFile = -1;
  const OpenResult opened = platOpenFile(filename, hFile);
  if (opened == OpenResult::kNotAFile) return Load::kNotAFile;
  if (opened != OpenResult::kOpened) return Failed(platFailedInUse() ? kOpenInUse : kOpenFailed);
  if (!platStampOf(hFile, stamp)) return Failed(kReadFailed, hFile);
  HEADER5 header;
  const long got = platRead(hFile, &header, sizeof header);
  if (got < 0) return Failed(kReadFailed, hFile);
  const bool whole = got == sizeof header;
  if (whole && !IsVersion5(header)) {
    platClose(hFile);
    return Load::kNotVersion5;
  }
  // Only a map to convert is held against other programs, from its read to its commit.
  if (held != nullptr && whole && !platHold(filename, hFile))
    return Failed(platFailedInUse() ? kOpenInUse : kOpenFailed, hFile);
  if (!image.Reserve(whole ? kLargestMap5 : static_cast<slong>(got)))
    return Failed(kNoMemoryForInput, hFile);
  std::memcpy(image.bytes.get(), &header, static_cast<std::size_t>(got));
  const long rest = whole ? platRead(hFile, image.bytes.get() + got, kLargestMap5 - got) : 0;
  if (rest < 0) return Failed(kReadFailed, hFile);
  if (held != nullptr) {
    *held = hFile;
  } else {
    platClose(hFile);
  }
  image.length = static_cast<slong>(got + rest);
  return Load::kLoaded;
}

// The map is missing beside a temporary file of its name: finished only when its original, in
// the backup, converts to exactly the bytes of that file. Anything else is left as it is.
void FinishInterruptedRun(const char* filespec, const MapNames& names) {
  static char backup[kPathSize];  // static: a path buffer may be too large for the stack
  MAPUP6_NOT_REENTERED();         // a raise runs the error's prelude and handler
  if (!FindBackup(names, backup)) {
    if (platExists(names.filename)) {  // one file under both names, with no original beside
      std::printf(
          "is also named %s, as an interrupted run may leave it, but has no %s beside it: "
          "left alone (if it is the map you want, remove the name %s)\n",
          names.tempname, names.bakfilename, names.tempname);
      return;
    }
    std::printf(
        "not found; %s left by an interrupted run has no %s beside it: left alone (if "
        "it is the new map, rename it to %s)\n",
        names.tempname, names.bakfilename, names.filename);
    return;
  }
  const Load loaded = LoadMap(backup, gInput, gInputStamp);
  if (loaded == Load::kRefused) return;
  Finish finish = Finish::kNotProven;
  if (loaded == Load::kLoaded) {
    switch (ConvertImage(gInput.bytes.get(), gInput.length, gOutput)) {
      case Conversion::kConverted:
        finish = FinishCommit(names, gOutput.View());
        break;
      case Conversion::kNotVersion5:
        break;
      case Conversion::kRefused:
        return;
    }
  }
  if (finish == Finish::kFinished) {
    std::printf("=> %s OK. (finished from %s, left by an interrupted run)\n", filespec,
                names.tempname);
  } else if (finish == Finish::kNotProven) {
    std::printf(
        "not found; %s left by an interrupted run is not the conversion of %s: left "
        "alone (move %s away, rename %s to %s, run again)\n",
        names.tempname, backup, names.tempname, backup, names.filename);
  }
}

// The original of the map being converted, held open from its read until its commit takes
// it over; closed when the map goes no further.
class HeldOriginal {
 public:
  HeldOriginal() = default;
  ~HeldOriginal() {
    if (handle_ != -1) platClose(handle_);
  }
  HeldOriginal(const HeldOriginal&) = delete;
  HeldOriginal& operator=(const HeldOriginal&) = delete;
  int* Receive() { return &handle_; }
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

void PrintCommitted(const char* filespec) {
  std::printf("%s => %s OK.\n", filespec, filespec);
  conFlush();  // each line in one write, as its map is done
}

void PrintFailing(const char* filespec) {
  std::printf("%s => %s ", filespec, filespec);
}

void PrintLeftBeside(const char* filespec, const char* tempname) {
  std::printf("%s left as it was; its new file %s could not be removed (a second run removes it)\n",
              filespec, tempname);
  conFlush();
}

// The same shape as the error's own line, which another's report follows.
void PrintFaultedToo(const char* filespec, const RaiseSite& fault) {
  std::printf("%s => %s %s (%i): %s\n", filespec, filespec, kModuleText,
              static_cast<int>(fault.line), fault.description);
}

constexpr GroupLines kLines = {PrintCommitted, PrintFailing, PrintLeftBeside, PrintFaultedToo};

bool SettleGroup() {
  return groupSettle(kLines);
}

// Begins the current map's line after the lines of the group; false when settling the group
// raised an error, which is then the run's report instead of anything of this map.
bool BeginLine() {
  if (gLine.filespec == nullptr || groupSettling()) return true;
  const Line line = std::exchange(gLine, {});
  if (!SettleGroup()) return false;
  std::printf("%s ", line.filespec);
  if (line.converted) std::printf("=> %s ", line.filespec);
  return true;
}

// An error's report continues the line of the map it concerns.
void BeginLineOfError() {
  BeginLine();
}

// Converts the map and adds its commit to the group; what it prints waits for the group.
void UpgradeFile(const char* filespec, std::size_t nameAt) {
  const HostPathResult named = MakeNames(filespec, nameAt, gNames);
  if (named == HostPathResult::kUnreachable) {
    if (BeginLine()) std::printf("cannot be named on this host, skipping\n");
    return;
  }
  if (named != HostPathResult::kDone) {
    RaiseSiteError(kNameTooLong);
    return;
  }
  // The group is of one folder, whose lock the run holds while it works there.
  if (!groupInFolderOf(filespec, nameAt) && !SettleGroup()) return;
  lockFolder({gNames.filename, gNames.nameAt}, {filespec, nameAt});
  // A map queued again, under any spelling, is read only once its first commit is done.
  if (groupHolds(filespec + nameAt) && !SettleGroup()) return;
  if (LeftoverInPlaceOfMap(gNames)) {
    if (BeginLine()) FinishInterruptedRun(filespec, gNames);
    return;
  }
  HeldOriginal held;
  const Load loaded = LoadMap(gNames.filename, gInput, gInputStamp, held.Receive());
  if (loaded == Load::kNotAFile) {
    if (BeginLine()) std::printf("not an ordinary file, skipping\n");
    return;
  }
  if (loaded == Load::kRefused) return;
  const Conversion result = loaded == Load::kNotVersion5
                                ? Conversion::kNotVersion5
                                : ConvertImage(gInput.bytes.get(), gInput.length, gOutput);
  if (result == Conversion::kNotVersion5) {
    if (BeginLine()) std::printf("not expected format, skipping\n");
    return;
  }
  if (result != Conversion::kConverted) return;
  gLine.converted = true;
  if (!groupHasRoom(filespec, nameAt) && !SettleGroup()) return;
  StagedFile staged;
  staged.original = gInputStamp;
  if (!RaiseFault(StageImage(gNames, gOutput.View(), staged, SettleGroup))) return;
  staged.held = held.Release();
  groupAdd(filespec, nameAt, staged);
}

void Upgrade(const char* filespec, std::size_t nameAt) {
  errSetPrelude(BeginLineOfError);
  gLine = {filespec, false};
  UpgradeFile(filespec, nameAt);
  gLine = {};
}

}  // namespace

void ProcessFile(const char* filespec, std::size_t nameAt) {
  Upgrade(filespec, nameAt);
  if (!errWasRaised()) SettleGroup();
}

void ProcessQueue(QueuePlace after) {
  QueuedPath map;
  while (!errWasRaised() && queueNext(after, map)) {
    if (intRequested()) {
      groupDrop(kLines);  // its renames have not begun: its maps stay as they were
      intEnd();
    }
    Upgrade(map.name, map.nameAt);
    // Between maps the run may end: a lost line leaves every map after it as it was.
    if (!conFlush()) {
      groupDrop(kLines);
      std::exit(1);
    }
  }
  if (!errWasRaised()) SettleGroup();
  if (intRequested()) intEnd();  // after the group's lines, or once it was dropped
}

}  // namespace mapup6
