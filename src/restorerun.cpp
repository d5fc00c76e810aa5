// restorerun.cpp - the run that puts back the originals of converted maps (--restore): each map
// that is exactly the conversion of the backup beside it gets its original back, durably, a
// group at a time.
#include "restorerun.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "commit.h"
#include "console.h"
#include "convert.h"
#include "error.h"
#include "filecompare.h"
#include "group.h"
#include "groupedrun.h"
#include "leftover.h"
#include "mapread.h"
#include "options.h"
#include "platform.h"
#include "restore.h"
#include "tally.h"
#include "verify.h"

namespace mapup6 {

namespace {

constexpr const char* kModuleText = kUpgradeModuleText;

// A map's own errors, which leave it and its backup as they are.
constexpr RaiseSite kNoBackup = {820, "no backup to restore"};
constexpr slong kNotTheConversionLine = 821;
constexpr slong kBackupNotWholeLine = 822;

// A file beside the map `filespec`, as its line shows it: in the folder as typed, named as
// stored.
std::string Shown(const char* filespec, std::string_view file) {
  const std::string_view folder(filespec, platFinalComponentAt(filespec));
  return std::string(folder).append(file.substr(platFinalComponentAt(file)));
}

// Begins the line of a map restored, or that would be under -n, up to its backup's name (none
// once the backup is the map already); false under -q, where it has no line.
bool BeginRestored(const char* filespec, std::string_view backup, bool finished = false) {
  const char* kind = gOptions.dryRun ? "would-restore" : finished ? "finished" : "restored";
  tallyConverted(kind, filespec);
  if (gOptions.quiet) return false;
  conSay("%s %s", filespec, gOptions.dryRun ? "would be restored" : "restored");
  if (!backup.empty()) conSay(" from %s", Shown(filespec, backup).c_str());
  return true;
}

// What a map that was no map at all was, after its line.
void SayWhatItWas(const char* mapWas) {
  if (mapWas != nullptr) conSay(" (the map was no map: %s)", mapWas);
}

void PrintRestored(const char* filespec, const GroupCommit& commit) {
  const auto& files = std::get<RestoreFiles>(commit);
  if (BeginRestored(filespec, files.backupName)) {
    SayWhatItWas(files.mapWas);
    if (files.setAsideLeft)
      conSay("; its converted copy beside it could not be removed (a second run removes it)");
    if (!files.savedAside.empty()) {
      conSay(
          "; %s beside it was saved by another program meanwhile: left as it is (rename it to "
          "keep that save)",
          Shown(filespec, files.savedAside).c_str());
    }
    conSay("\n");
  }
  conFlush();  // each line in one write, as its map is done
}

void PrintFailing(const char* filespec) {
  PrintHead({filespec, false});
}

void PrintFaultedToo(const char* filespec, const RaiseSite& fault) {
  PrintFaulted({filespec, false}, fault);
}

// True when the image, at least a header long, begins as a version-5 map.
bool IsVersion5Image(const MapImage& image) {
  HEADER5 header;
  static_assert(sizeof header <= sizeof(HEADER6), "an image a version-6 header long holds it");
  std::memcpy(&header, image.bytes.get(), sizeof header);
  return IsVersion5(header);
}

constexpr GroupLines kLines = {PrintRestored, PrintFailing, PrintLeftBeside, PrintFaultedToo};

// The restore of the queued maps. Its blocks are kept from map to map, each large enough for
// any map.
class RestoreRun final : public GroupedRun {
 public:
  RestoreRun() : GroupedRun(kLines) {}

 private:
  void DoMap(const char* filespec, std::size_t nameAt, const FolderId* listed) override;
  FinishBlocks Blocks() { return {backup_, converted_, backupName_, found_}; }
  bool FinishInterruptedConversion(const char* filespec);
  void FinishInterruptedRestore(const char* filespec);
  void RestoreVersion5(const char* filespec);
  bool ReadBackup(const char* filespec, HeldMap& held);
  bool RaiseWithNames(slong line, const char* format, const char* a, const char* b = "",
                      const char* c = "", const char* d = "");
  void Restore(const char* filespec, std::size_t nameAt, HeldMap& map, HeldMap& backup,
               const char* mapWas);

  MapImage map_;
  MapImage backup_;
  MapImage converted_;
  MapNames names_;
  FileStamp mapStamp_;
  FileStamp backupStamp_;
  char backupName_[kPathSize];  // the backup beside the map, as stored
  char found_[kPathSize];       // a leftover beside it, as stored
  char description_[4 * kPathSize + 256];
  RaiseSite site_ = {0, description_};
};

// Raises the map's own error of `line`, whose text names files.
bool RestoreRun::RaiseWithNames(slong line, const char* format, const char* a, const char* b,
                                const char* c, const char* d) {
  std::snprintf(description_, sizeof description_, format, a, b, c, d);
  site_.line = line;
  return RaiseSiteError(site_);
}

// The map is missing beside its new file NAME.MU~ and its backup: an interrupted conversion
// stopped between its renames. It is finished as a conversion would finish it, and the map
// then restored as any converted map. True when there is a map to restore now; otherwise its
// line is done.
bool RestoreRun::FinishInterruptedConversion(const char* filespec) {
  const Leftover finish = FinishConversionLeftover(names_, Blocks(), gOptions.dryRun);
  if (finish != Leftover::kFinished) {
    if (finish != Leftover::kRefused && BeginLine())
      SayLeftoverLeftAlone(filespec, names_, backupName_, finish == Leftover::kNoBackup);
    return false;
  }
  if (!gOptions.dryRun) return true;
  line_ = {};  // under -n the new file would be the map, exactly the backup's conversion
  if (BeginRestored(filespec, backupName_)) conSay("\n");
  return false;
}

// The map is missing beside NAME.MR~ and its backup: an interrupted restore stopped between
// its renames, and is finished on proof.
void RestoreRun::FinishInterruptedRestore(const char* filespec) {
  const Leftover finish = FinishRestoreLeftover(names_, Blocks(), gOptions.dryRun);
  if (finish == Leftover::kFinished) {
    line_ = {};  // its line is a restored map's, whole
    if (BeginRestored(filespec, backupName_, true))
      conSay(" (finished, left by an interrupted restore)\n");
  } else if (finish != Leftover::kRefused && BeginLine()) {
    SaySetAsideLeftAlone(filespec, names_, found_, backupName_, finish == Leftover::kNoBackup);
  }
}

// A version-5 map is not converted, unless it is the original an interrupted restore put back
// beside NAME.MR~, the conversion of it: that restore is finished by its removal.
void RestoreRun::RestoreVersion5(const char* filespec) {
  HeldError refused;  // a map that does not convert is only not converted
  const bool converts = [&] {
    const ErrorHold hold(refused);
    return ConvertImage(map_.bytes.get(), map_.length, converted_) == Conversion::kConverted;
  }();
  if (converts && FindSetAside(names_, found_)) {
    // Under -n only a set-aside map that is exactly the conversion is said to go.
    const Finish finish = !gOptions.dryRun ? RemoveSetAsideLeftover(names_, converted_.View())
                          : CompareWithImage(found_, converted_.View()) == ImageMatch::kWhole
                              ? Finish::kFinished
                              : Finish::kNotProven;
    if (finish == Finish::kFailed) return;
    if (finish == Finish::kFinished) {
      line_ = {};  // its line is a restored map's, whole: the original is the map already
      if (BeginRestored(filespec, {}, true))
        conSay(" (finished: %s left by an interrupted restore is %s)\n",
               Shown(filespec, found_).c_str(), gOptions.dryRun ? "to be removed" : "removed");
      return;
    }
  }
  if (BeginLine()) PrintSkipped(filespec, "not converted", " (version 5)");
}

// Reads the backup found beside the map (backupName_) whole, held, and converts it into
// converted_; false, its error raised, when it is no whole version-5 map.
bool RestoreRun::ReadBackup(const char* filespec, HeldMap& held) {
  const bool whole = [&] {
    HeldError refused;  // the backup's own error is not the map's: the map's error names it
    const ErrorHold hold(refused);
    return LoadMap(backupName_, backup_, backupStamp_, {.held = held.Receive()}) == Load::kLoaded &&
           ConvertImage(backup_.bytes.get(), backup_.length, converted_) == Conversion::kConverted;
  }();
  if (whole) return true;
  const std::string shown = Shown(filespec, backupName_);
  return RaiseWithNames(kBackupNotWholeLine,
                        "its backup %s is not a whole version-5 map, or cannot be read: both are "
                        "left as they are",
                        shown.c_str());
}

// Puts the backup back under the map's name: under -n only says so; else clears the way and
// adds the restore to the group.
void RestoreRun::Restore(const char* filespec, std::size_t nameAt, HeldMap& map, HeldMap& backup,
                         const char* mapWas) {
  const Fault fault =
      gOptions.dryRun ? ForeseeRestore(names_, map_.View()) : StageRestore(names_, map_.View());
  if (fault != nullptr) {
    BeginLine();
    RaiseFault(fault);
    return;
  }
  if (gOptions.dryRun) {
    line_ = {};  // its line is a restored map's, whole
    if (BeginRestored(filespec, backupName_)) {
      SayWhatItWas(mapWas);
      conSay("\n");
    }
    return;
  }
  if (!group_.HasRoom(filespec, nameAt, 0) && !Settle()) return;
  RestoreFiles files;
  files.map = map.Release();
  files.backup = backup.Release();
  files.converted = mapStamp_;
  files.original = backupStamp_;
  files.backupName = backupName_;
  files.mapWas = mapWas;
  group_.Add(filespec, nameAt, std::move(files), 0);
}

void RestoreRun::DoMap(const char* filespec, std::size_t nameAt, const FolderId* listed) {
  if (!EnterMapFolder(filespec, nameAt, listed, names_)) return;
  Opened opened = OpenMap(names_.filename, mapStamp_);
  if (LeftoverInPlaceOfMap(names_, opened.holds)) {
    if (opened.handle != -1) platClose(opened.handle);
    if (!Settle() || !FinishInterruptedConversion(filespec)) return;
    opened = OpenMap(names_.filename, mapStamp_);
  } else if (opened.holds != NameHolds::kFileOfItsOwn && SetAsideInPlaceOfMap(names_)) {
    if (opened.handle != -1) platClose(opened.handle);
    if (Settle()) FinishInterruptedRestore(filespec);
    return;
  }
  HeldMap map;
  const Load loaded = ReadOpened(opened, names_.filename, map_, mapStamp_,
                                 {.version6 = true, .held = map.Receive()});
  if (loaded == Load::kNotAFile) {
    if (BeginLine()) PrintSkipped(filespec, "not an ordinary file");
    return;
  }
  if (loaded == Load::kRefused) return;
  const char* noMap = NoMapHeader(map_.View());
  const bool map5 = noMap == nullptr && IsVersion5Image(map_);
  if (map5) {
    RestoreVersion5(filespec);
    return;
  }
  const bool map6 = noMap == nullptr && !map5;
  if (!FindBackup(names_, backupName_)) {
    if (map6) {
      BeginLine();
      RaiseSiteError(kNoBackup);
    } else if (BeginLine()) {
      PrintSkipped(filespec, "not expected format");
    }
    return;
  }
  HeldMap backup;
  if (!ReadBackup(filespec, backup)) return;
  if (map6 && !std::ranges::equal(converted_.View(), map_.View())) {
    const std::string shown = Shown(filespec, backupName_);
    RaiseWithNames(kNotTheConversionLine,
                   "not the conversion of its backup %s (changed since it was converted?): left "
                   "as it is, with its backup (for the original anyway, move %s away, then "
                   "rename %s to %s)",
                   shown.c_str(), filespec, shown.c_str(), filespec);
    return;
  }
  Restore(filespec, nameAt, map, backup, noMap);
}

}  // namespace

void RestoreQueue(QueuePlace after) {
  static RestoreRun restore;  // static: its path buffers may be too large for the stack
  RunQueue(restore, after);
}

}  // namespace mapup6
