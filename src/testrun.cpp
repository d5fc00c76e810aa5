// testrun.cpp - the run that checks maps instead of converting them: each queued file's state,
// and whether a map is the conversion of the backup beside it. Changes nothing on disk.
#include "testrun.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "commit.h"
#include "console.h"
#include "convert.h"
#include "error.h"
#include "folderlock.h"
#include "interrupt.h"
#include "iob.h"
#include "platform.h"
#include "tally.h"
#include "verify.h"

namespace mapup6 {

namespace {

constexpr const char* kModuleText = kUpgradeModuleText;

// The converting run's error for the same want: users know it by its number.
constexpr RaiseSite kNoMemoryForInput = {400, "not enough memory for MAP file"};

// One byte past the longest map shows the bytes after its records.
constexpr slong kMapReadLimit = kLargestMap6 + 1;

// Kept from file to file, each large enough for any map: the conversion of a backup then never
// needs a block of its own.
MapImage gMap;
MapImage gBackup;
MapImage gConverted;
MapNames gNames;
char gBackupName[kPathSize];  // static: a path buffer may be too large for the stack

struct Tally {
  long intact = 0;
  long damaged = 0;
  long notConverted = 0;
  long unchecked = 0;         // missing, or cannot be read
  bool backupUnread = false;  // a backup beside a map could not be read: the check is not whole
};

enum class Read { kRead, kNotAFile, kFailed };

// A queued file is read whole when it begins as a map of either version: a version-5 map must
// show whether it converts.
bool IsMapHeader(const HEADER5& header) {
  return IsVersion5(header) || IsVersion6(header);
}

// Reads the file into `image`, whose block holds `limit` bytes: its header first, and the
// rest only when `readOn` takes the header for one worth reading whole, as the converting run
// reads a map. A large file that is no map costs one small read.
Read ReadFile(const char* path, slong limit, bool (*readOn)(const HEADER5&), MapImage& image) {
  int handle = -1;
  const OpenResult opened = platOpenFile(path, handle);
  if (opened == OpenResult::kNotAFile) return Read::kNotAFile;
  if (opened != OpenResult::kOpened) return Read::kFailed;
  HEADER5 header;
  const long got = platRead(handle, &header, sizeof header);
  const bool whole = got == sizeof header;
  const long rest =
      whole && readOn(header) ? platRead(handle, image.bytes.get() + got, limit - got) : 0;
  platClose(handle);
  if (got < 0 || rest < 0) return Read::kFailed;
  std::memcpy(image.bytes.get(), &header, static_cast<std::size_t>(got));
  image.length = static_cast<slong>(got + rest);
  return Read::kRead;
}

// Converts `image` into gConverted; the error of one the conversion refuses, in `refused`, is
// the answer, never the run's report.
bool Converts(MapImage& image, HeldError& refused) {
  const ErrorHold hold(refused);
  return ConvertImage(image.bytes.get(), image.length, gConverted) == Conversion::kConverted;
}

// True when the map is exactly what its backup converts to, read as the converting run reads
// a map. A backup that does not convert is the conversion of no map: its error is the answer.
bool IsConversionOf(MapImage& backup, std::span<const BYTE> map) {
  HeldError refused;
  return Converts(backup, refused) && std::ranges::equal(gConverted.View(), map);
}

// The backup found last (gBackupName), named as the map is, in the folder as typed.
const char* BackupShown(const char* filespec, std::size_t nameAt) {
  static char shown[kPathSize];  // static: on some hosts too large for the stack
  std::snprintf(shown, sizeof shown, "%.*s%s", static_cast<int>(nameAt), filespec,
                gBackupName + gNames.nameAt);
  return shown;
}

// What the map's backup is to it, when it has one beside it, in a few words ("the conversion
// of E1.MA5"); empty without one. The backup is named as the map is, in the folder as typed.
std::string_view BackupVerdict(const char* filespec, std::size_t nameAt, std::span<const BYTE> map,
                               Tally& tally) {
  static char text[kPathSize + 64];  // static: on some hosts too large for the stack
  if (!FindBackup(gNames, gBackupName)) return {};
  const char* verdict = "cannot read";
  if (ReadFile(gBackupName, kLargestMap5, IsVersion5, gBackup) == Read::kRead) {
    verdict = IsConversionOf(gBackup, map) ? "the conversion of" : "not the conversion of";
  } else {
    tally.backupUnread = true;
  }
  std::snprintf(text, sizeof text, "%s %s", verdict, BackupShown(filespec, nameAt));
  return text;
}

// The line of a file the check leaves aside, and its record.
void SayAside(const char* filespec, const char* line, const char* kind, const char* why) {
  conSay("%s%s\n", filespec, line);
  conRecord({kind, filespec, why});
}

// Reads the queued file into gMap; false when there is nothing to check, its line printed.
bool ReadQueued(const QueuedPath& file, Tally& tally) {
  const char* filespec = file.name;
  const std::size_t nameAt = file.nameAt;
  const HostPathResult named = MakeNames(filespec, nameAt, gNames);
  // Read only from the folder it was found in; a check changes nothing, so it takes no lock.
  if (named == HostPathResult::kDone &&
      enterFolder({gNames.filename, gNames.nameAt}, {filespec, nameAt}, file.listed, false) !=
          Entered::kWorking) {
    ++tally.unchecked;  // its folder's line says why
    return false;
  }
  if (named == HostPathResult::kUnreachable) {
    SayAside(filespec, " cannot be named on this host, skipping", "skipped",
             "cannot be named on this host");
    return false;
  }
  if (named == HostPathResult::kDone && LeftoverInPlaceOfMap(gNames)) {
    conSay("%s: not found, beside %.*s%s left by an interrupted run\n", filespec,
           static_cast<int>(nameAt), filespec, gNames.tempname + gNames.nameAt);
    conRecord({"unchecked", filespec, "not found, beside a leftover of an interrupted run"});
    ++tally.unchecked;
    return false;
  }
  const Read read = named == HostPathResult::kDone
                        ? ReadFile(gNames.filename, kMapReadLimit, IsMapHeader, gMap)
                        : Read::kFailed;
  if (read == Read::kNotAFile)
    SayAside(filespec, " not an ordinary file, skipping", "skipped", "not an ordinary file");
  if (read == Read::kFailed) {
    SayAside(filespec, ": cannot be read", "unchecked", "cannot be read");
    ++tally.unchecked;
  }
  return read == Read::kRead;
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
void TestVersion5(const char* filespec, Tally& tally) {
  HeldError refused;
  if (Converts(gMap, refused)) {
    SayAside(filespec, ": not converted yet (version 5)", "not-converted", "version 5");
    ++tally.notConverted;
    return;
  }
  static char reason[128];
  const char* why = IsReadOverflow(refused) ? "cut short" : refused.site.description;
  std::snprintf(reason, sizeof reason, "version 5, %s", why);
  conSay("%s: version 5, but %s: it cannot be converted\n", filespec, why);
  conRecord({"damaged", filespec, reason});
  ++tally.damaged;
}

// A file whose first bytes are no map's (`what` says what they are) beside a whole original
// under its backup name: what a disk that dropped the new map's writes leaves. False, having
// said nothing, without such a backup.
bool TestNoLongerAMap(const char* filespec, std::size_t nameAt, const char* what, Tally& tally) {
  HeldError refused;
  if (!FindBackup(gNames, gBackupName) ||
      ReadFile(gBackupName, kLargestMap5, IsVersion5, gBackup) != Read::kRead ||
      !Converts(gBackup, refused))
    return false;
  static char original[kPathSize + 32];
  const char* backup = BackupShown(filespec, nameAt);
  std::snprintf(original, sizeof original, "the original in %s", backup);
  const std::string_view advice = RestoreAdvice(backup, filespec);
  conSay("%s: damaged (%s), %.*s\n", filespec, what, static_cast<int>(advice.size()),
         advice.data());
  conRecord({"damaged", filespec, what, original});
  ++tally.damaged;
  return true;
}

void TestFile(const QueuedPath& file, Tally& tally) {
  const char* filespec = file.name;
  const std::size_t nameAt = file.nameAt;
  if (!ReadQueued(file, tally)) return;
  const char* what = NoMapHeader(gMap.View());
  if (what != nullptr && TestNoLongerAMap(filespec, nameAt, what, tally)) return;
  const MapCheck check = CheckMap(gMap.View());
  switch (check.state) {
    case MapState::kNotAMap:
      SayAside(filespec, " not expected format, skipping", "skipped", "not expected format");
      return;
    case MapState::kVersion5:
      TestVersion5(filespec, tally);
      return;
    case MapState::kIntact:
      conSay("%s: intact", filespec);
      ++tally.intact;
      break;
    case MapState::kDamaged:
      conSay("%s: damaged (%s)", filespec, check.reason);
      ++tally.damaged;
      break;
  }
  const std::string_view verdict = BackupVerdict(filespec, nameAt, gMap.View(), tally);
  if (!verdict.empty()) conSay(", %.*s", static_cast<int>(verdict.size()), verdict.data());
  conSay("\n");
  RecordChecked(filespec, check, verdict);
}

}  // namespace

int TestQueue(QueuePlace after) {
  if (!gMap.Reserve(kMapReadLimit) || !gBackup.Reserve(kLargestMap5) ||
      !gConverted.Reserve(kLargestMap6)) {
    RaiseSiteError(kNoMemoryForInput);
    return 1;
  }
  Tally tally;
  QueuedPath file;
  while (queueNext(after, file)) {
    if (intRequested()) intEnd();
    TestFile(file, tally);
    conFlushOrExit();  // each line as its file is done
  }
  leaveFolder();
  conSay("%ld intact, %ld damaged, %ld not converted", tally.intact, tally.damaged,
         tally.notConverted);
  if (tally.unchecked > 0) conSay(", %ld cannot be checked", tally.unchecked);
  conSay("\n");
  conRecordCounts("summary", {{"intact", tally.intact},
                              {"damaged", tally.damaged},
                              {"not-converted", tally.notConverted},
                              {"unchecked", tally.unchecked}});
  return tally.damaged > 0 || tally.unchecked > 0 || tally.backupUnread || tallyAnyFailed() ? 1 : 0;
}

}  // namespace mapup6
