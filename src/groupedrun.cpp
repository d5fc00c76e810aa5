// groupedrun.cpp - a run whose maps are committed a group at a time (the conversion, the
// restore): each map's line begun only once the lines of the group before it are printed, an
// error's report continuing the line of its map, and the group kept to one folder.
#include "groupedrun.h"

#include <cstdio>
#include <utility>

#include "console.h"
#include "error.h"
#include "folderlock.h"
#include "interrupt.h"
#include "options.h"
#include "platform.h"
#include "tally.h"

namespace mapup6 {

namespace {

constexpr const char* kModuleText = kUpgradeModuleText;

constexpr RaiseSite kNameTooLong = {380, "MAP file name too long"};

GroupedRun* gCurrent = nullptr;  // the run whose map's line an error's report continues

// An error's report continues the line of the map it concerns.
void BeginLineOfError() {
  if (gCurrent != nullptr) gCurrent->BeginLine();
}

// What the run decides of a group's settling: -k, and the requests to stop.
SettlePolicy Policy() {
  return {gOptions.keepGoing, intRequested};
}

}  // namespace

void PrintHead(const Line& line) {
  conSay("%s ", line.filespec);
  if (line.converted) conSay("=> %s ", line.filespec);
  tallyBegun(line.filespec, line.converted);  // an error's report ends this line
}

void PrintLeftBeside(const char* filespec, const char* tempname) {
  conSay("%s left as it was; its new file %s could not be removed (a second run removes it)\n",
         filespec, tempname);
  conRecord({"left-beside", filespec, tempname});
  conFlush();
}

void PrintFaulted(const Line& line, const RaiseSite& fault) {
  const char* filespec = line.filespec;
  const int number = static_cast<int>(fault.line);
  const char* text = fault.description;
  if (line.converted) {
    constexpr const char* kFormat = "%s => %s %s (%i): %s";
    conSay(kFormat, filespec, filespec, kModuleText, number, text);
    tallyFailed(kFormat, filespec, filespec, kModuleText, number, text);
  } else {
    constexpr const char* kFormat = "%s %s (%i): %s";
    conSay(kFormat, filespec, kModuleText, number, text);
    tallyFailed(kFormat, filespec, kModuleText, number, text);
  }
  conSay("\n");
  tallyFailedRecord(filespec, number, text);
}

void PrintSkipped(const char* filespec, const char* why, const char* note, bool said) {
  char reason[256];
  std::snprintf(reason, sizeof reason, "%s%s", why, note);
  tallySkipped(filespec, {}, reason);
  if (said) conSay("%s, skipping%s\n", why, note);
}

void SayLeftoverLeftAlone(const char* filespec, const MapNames& names, const char* backup,
                          bool noBackup) {
  if (noBackup && platExists(names.filename)) {  // one file under both names, no original
    tallySkipped(filespec, {}, "also named as a leftover, with no backup beside it");
    conSay(
        "is also named %s, as an interrupted run may leave it, but has no %s beside it: "
        "left alone (if it is the map you want, remove the name %s)\n",
        names.tempname, names.bakfilename, names.tempname);
  } else if (noBackup) {
    tallySkipped(filespec, {}, "not found, its leftover has no backup beside it");
    conSay(
        "not found; %s left by an interrupted run has no %s beside it: left alone (if "
        "it is the new map, rename it to %s)\n",
        names.tempname, names.bakfilename, names.filename);
  } else {
    tallySkipped(filespec, {}, "not found, its leftover is not the conversion of its backup");
    conSay(
        "not found; %s left by an interrupted run is not the conversion of %s: left "
        "alone (move %s away, rename %s to %s, run again)\n",
        names.tempname, backup, names.tempname, backup, names.filename);
  }
}

void SaySetAsideLeftAlone(const char* filespec, const MapNames& names, const char* setAside,
                          const char* backup, bool noBackup) {
  if (noBackup) {
    tallySkipped(filespec, {}, "not found, its leftover has no backup beside it");
    conSay(
        "not found; %s left by an interrupted restore has no %s beside it: left alone (it is "
        "the converted map: rename it to %s to keep it)\n",
        setAside, names.bakfilename, names.filename);
    return;
  }
  tallySkipped(filespec, {}, "not found, its leftover is not the conversion of its backup");
  conSay(
      "not found; %s left by an interrupted restore is not the conversion of %s: left alone "
      "(rename %s to %s for the original, or %s for the converted map)\n",
      setAside, backup, backup, names.filename, setAside);
}

void GroupedRun::Do(const QueuedPath& map) {
  gCurrent = this;
  errSetPrelude(BeginLineOfError);
  line_ = {map.name, false};
  tallyBegun(nullptr);
  DoMap(map.name, map.nameAt, map.listed);
  line_ = {};
}

bool GroupedRun::Settle() {
  return SettleHeld() && group_.Settle(lines_, Policy());
}

void GroupedRun::Drop() {
  DropHeld();
  group_.Drop(lines_);
}

bool GroupedRun::BeginLine() {
  if (line_.filespec == nullptr || group_.Settling()) return true;
  const Line line = std::exchange(line_, {});
  if (!Settle()) return false;
  PrintHead(line);
  return true;
}

bool GroupedRun::InHandInFolderOf(const char* filespec, std::size_t nameAt) const {
  return group_.InFolderOf(filespec, nameAt);
}

bool GroupedRun::InHandHolds(std::string_view name) const {
  return group_.Holds(name);
}

bool GroupedRun::EnterMapFolder(const char* filespec, std::size_t nameAt, const FolderId* listed,
                                MapNames& names) {
  const HostPathResult named = MakeNames(filespec, nameAt, names);
  if (named == HostPathResult::kUnreachable) {
    if (BeginLine()) PrintSkipped(filespec, "cannot be named on this host");
    return false;
  }
  if (named != HostPathResult::kDone) return RaiseSiteError(kNameTooLong);
  if (!InHandInFolderOf(filespec, nameAt) && !Settle()) return false;
  if (enterFolder({names.filename, names.nameAt}, {filespec, nameAt}, listed) != Entered::kWorking)
    return false;
  // A map queued again, under any spelling, is read only once its first commit is done.
  return !InHandHolds(filespec + nameAt) || Settle();
}

}  // namespace mapup6
