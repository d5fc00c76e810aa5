// testrun.cpp - the run that checks maps instead of converting them: each queued file's state,
// and whether a map is the conversion of the backup beside it. Changes nothing on disk.
#include "testrun.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "commit.h"
#include "console.h"
#include "convert.h"
#include "error.h"
#include "folderlock.h"
#include "iob.h"
#include "mapread.h"
#include "platform.h"
#include "run.h"
#include "tally.h"
#include "verify.h"

namespace mapup6 {

namespace {

constexpr const char* kModuleText = kUpgradeModuleText;

// The converting run's error for the same want: users know it by its number.
constexpr RaiseSite kNoMemoryForInput = {400, "not enough memory for MAP file"};

// Reads `path` into `image` as the converting run reads a map, both versions whole; false,
// with nothing reported, when it cannot be read. `got` is how the read went.
bool ReadQuietly(const char* path, MapImage& image, Load& got) {
  HeldError refused;  // the answer, never the run's report
  const ErrorHold hold(refused);
  FileStamp stamp;
  got = LoadMap(path, image, stamp, {.version6 = true});
  return got != Load::kRefused && got != Load::kNotAFile;
}

// The run that checks the queued files. Its blocks are kept from file to file, each large
// enough for any map: the conversion of a backup then never needs a block of its own.
class CheckRun final : public MapRun {
 public:
  /// False when the blocks cannot be had: the error is raised.
  bool Reserve();
  void Do(const QueuedPath& file) override;

 private:
  bool Converts(MapImage& image, HeldError& refused);
  bool IsConversionOf(MapImage& backup, std::span<const BYTE> map);
  const char* BackupShown(const char* filespec, std::size_t nameAt);
  std::string_view BackupVerdict(const char* filespec, std::size_t nameAt,
                                 std::span<const BYTE> map);
  bool ReadQueued(const QueuedPath& file);
  void TestVersion5(const char* filespec);
  bool TestNoLongerAMap(const char* filespec, std::size_t nameAt, const char* what);
  bool ReadBackup();

  MapImage map_;
  MapImage backup_;
  MapImage converted_;
  MapNames names_;
  char backupName_[kPathSize];  // the backup found last, as stored
  char shown_[kPathSize];       // it, named as the map is, in the folder as typed
  char text_[kPathSize + 64];   // a verdict or a reason, for its line and record
};

bool CheckRun::Reserve() {
  if (map_.Reserve(kLargestMap6 + 1) && backup_.Reserve(kLargestMap5) &&
      converted_.Reserve(kLargestMap6))
    return true;
  RaiseSiteError(kNoMemoryForInput);
  return false;
}

// Converts `image` into converted_; the error of one the conversion refuses, in `refused`, is
// the answer, never the run's report.
bool CheckRun::Converts(MapImage& image, HeldError& refused) {
  const ErrorHold hold(refused);
  return ConvertImage(image.bytes.get(), image.length, converted_) == Conversion::kConverted;
}

// True when the map is exactly what its backup converts to. A backup that does not convert is
// the conversion of no map: its error is the answer.
bool CheckRun::IsConversionOf(MapImage& backup, std::span<const BYTE> map) {
  HeldError refused;
  return Converts(backup, refused) && std::ranges::equal(converted_.View(), map);
}

// The backup found last (backupName_), named as the map is, in the folder as typed.
const char* CheckRun::BackupShown(const char* filespec, std::size_t nameAt) {
  std::snprintf(shown_, sizeof shown_, "%.*s%s", static_cast<int>(nameAt), filespec,
                backupName_ + names_.nameAt);
  return shown_;
}

// Reads the backup found last into backup_; false when it cannot be read. A backup that is no
// version-5 map is read as far as its header, which no map converts from.
bool CheckRun::ReadBackup() {
  Load got = Load::kRefused;
  return ReadQuietly(backupName_, backup_, got);
}

// What the map's backup is to it, when it has one beside it, in a few words ("the conversion
// of E1.MA5"); empty without one. The backup is named as the map is, in the folder as typed.
std::string_view CheckRun::BackupVerdict(const char* filespec, std::size_t nameAt,
                                         std::span<const BYTE> map) {
  if (!FindBackup(names_, backupName_)) return {};
  const char* verdict = "cannot read";
  if (ReadBackup()) {
    verdict = IsConversionOf(backup_, map) ? "the conversion of" : "not the conversion of";
  } else {
    tallyBackupUnread();
  }
  std::snprintf(text_, sizeof text_, "%s %s", verdict, BackupShown(filespec, nameAt));
  return text_;
}

// The line of a file the check leaves aside, and its record.
void SayAside(const char* filespec, const char* line, const char* kind, const char* why) {
  conSay("%s%s\n", filespec, line);
  conRecord({kind, filespec, why});
}

// Reads the queued file into map_; false when there is nothing to check, its line printed.
bool CheckRun::ReadQueued(const QueuedPath& file) {
  const char* filespec = file.name;
  const std::size_t nameAt = file.nameAt;
  const HostPathResult named = MakeNames(filespec, nameAt, names_);
  // Read only from the folder it was found in; a check changes nothing, so it takes no lock.
  if (named == HostPathResult::kDone &&
      enterFolder({names_.filename, names_.nameAt}, {filespec, nameAt}, file.listed, false) !=
          Entered::kWorking) {
    tallyChecked(Checked::kUnchecked);  // its folder's line says why
    return false;
  }
  if (named == HostPathResult::kUnreachable) {
    SayAside(filespec, " cannot be named on this host, skipping", "skipped",
             "cannot be named on this host");
    return false;
  }
  if (named == HostPathResult::kDone && LeftoverInPlaceOfMap(names_)) {
    conSay("%s: not found, beside %.*s%s left by an interrupted run\n", filespec,
           static_cast<int>(nameAt), filespec, names_.tempname + names_.nameAt);
    conRecord({"unchecked", filespec, "not found, beside a leftover of an interrupted run"});
    tallyChecked(Checked::kUnchecked);
    return false;
  }
  Load got = Load::kRefused;
  const bool read = named == HostPathResult::kDone && ReadQuietly(names_.filename, map_, got);
  if (got == Load::kNotAFile) {
    SayAside(filespec, " not an ordinary file, skipping", "skipped", "not an ordinary file");
  } else if (!read) {
    SayAside(filespec, ": cannot be read", "unchecked", "cannot be read");
    tallyChecked(Checked::kUnchecked);
  }
  return read;
}

// The record of a map checked: its state, what is wrong with it, and its backup's verdict.
void RecordChecked(const char* filespec, const MapCheck& check, std::string_view verdict) {
  const bool intact = check.state == MapState::kIntact;
  const char* kind = intact ? "intact" : "damaged";
  const std::string_view reason = intact ? std::string_view{} : check.reason;
  if (intact && verdict.empty()) {
    conRecord({kind, filespec});
  } else if (intact) {
    conRecord({kind, filespec, verdict});
  } else if (verdict.empty()) {
    conRecord({kind, filespec, reason});
  } else {
    conRecord({kind, filespec, reason, verdict});
  }
}

// A version-5 map: one that converts is not converted yet; one the conversion refuses (cut
// short, beyond the tables) never will be, and is damaged.
void CheckRun::TestVersion5(const char* filespec) {
  HeldError refused;
  if (Converts(map_, refused)) {
    SayAside(filespec, ": not converted yet (version 5)", "not-converted", "version 5");
    tallyChecked(Checked::kNotConverted);
    return;
  }
  const char* why = IsReadOverflow(refused) ? "cut short" : refused.site.description;
  std::snprintf(text_, sizeof text_, "version 5, %s", why);
  conSay("%s: version 5, but %s: it cannot be converted\n", filespec, why);
  conRecord({"damaged", filespec, text_});
  tallyChecked(Checked::kDamaged);
}

// A file whose first bytes are no map's (`what` says what they are) beside a whole original
// under its backup name: what a disk that dropped the new map's writes leaves. False, having
// said nothing, without such a backup.
bool CheckRun::TestNoLongerAMap(const char* filespec, std::size_t nameAt, const char* what) {
  HeldError refused;
  if (!FindBackup(names_, backupName_) || !ReadBackup() || !Converts(backup_, refused))
    return false;
  const char* backup = BackupShown(filespec, nameAt);
  std::snprintf(text_, sizeof text_, "the original in %s", backup);
  const std::string advice = RestoreAdviceFor(backup, filespec);
  conSay("%s: damaged (%s), %.*s\n", filespec, what, static_cast<int>(advice.size()),
         advice.data());
  conRecord({"damaged", filespec, what, text_});
  tallyChecked(Checked::kDamaged);
  return true;
}

void CheckRun::Do(const QueuedPath& file) {
  const char* filespec = file.name;
  const std::size_t nameAt = file.nameAt;
  if (!ReadQueued(file)) return;
  const char* what = NoMapHeader(map_.View());
  if (what != nullptr && TestNoLongerAMap(filespec, nameAt, what)) return;
  const MapCheck check = CheckMap(map_.View());
  switch (check.state) {
    case MapState::kNotAMap:
      SayAside(filespec, " not expected format, skipping", "skipped", "not expected format");
      return;
    case MapState::kVersion5:
      TestVersion5(filespec);
      return;
    case MapState::kIntact:
      conSay("%s: intact", filespec);
      tallyChecked(Checked::kIntact);
      break;
    case MapState::kDamaged:
      conSay("%s: damaged (%s)", filespec, check.reason);
      tallyChecked(Checked::kDamaged);
      break;
  }
  const std::string_view verdict = BackupVerdict(filespec, nameAt, map_.View());
  if (!verdict.empty()) conSay(", %.*s", static_cast<int>(verdict.size()), verdict.data());
  conSay("\n");
  RecordChecked(filespec, check, verdict);
}

}  // namespace

void TestQueue(QueuePlace after) {
  static CheckRun check;  // static: its path buffers may be too large for the stack
  if (check.Reserve()) RunQueue(check, after);
}

}  // namespace mapup6
