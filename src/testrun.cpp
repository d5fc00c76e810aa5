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
  long unchecked = 0;  // missing, or cannot be read
};

enum class Read { kRead, kNotAFile, kFailed };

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

// True when the map is exactly what its backup converts to, read as the converting run reads
// a map. A backup that does not convert is the conversion of no map: its error is the answer.
bool IsConversionOf(MapImage& backup, std::span<const BYTE> map) {
  HeldError refused;  // the answer, never the run's report
  const ErrorHold hold(refused);
  return ConvertImage(backup.bytes.get(), backup.length, gConverted) == Conversion::kConverted &&
         std::ranges::equal(gConverted.View(), map);
}

// What the map's backup is to it, when it has one beside it, in a few words ("the conversion
// of E1.MA5"); empty without one. The backup is named as the map is, in the folder as typed.
std::string_view BackupVerdict(const char* filespec, std::size_t nameAt,
                               std::span<const BYTE> map) {
  static char text[kPathSize + 64];  // static: on some hosts too large for the stack
  if (!FindBackup(gNames, gBackupName)) return {};
  const char* verdict = "cannot read";
  if (ReadFile(gBackupName, kLargestMap5, IsVersion5, gBackup) == Read::kRead)
    verdict = IsConversionOf(gBackup, map) ? "the conversion of" : "not the conversion of";
  std::snprintf(text, sizeof text, "%s %.*s%s", verdict, static_cast<int>(nameAt), filespec,
                gBackupName + gNames.nameAt);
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
                        ? ReadFile(gNames.filename, kMapReadLimit, IsVersion6, gMap)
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

void TestFile(const QueuedPath& file, Tally& tally) {
  const char* filespec = file.name;
  const std::size_t nameAt = file.nameAt;
  if (!ReadQueued(file, tally)) return;
  const MapCheck check = CheckMap(gMap.View());
  switch (check.state) {
    case MapState::kNotAMap:
      SayAside(filespec, " not expected format, skipping", "skipped", "not expected format");
      return;
    case MapState::kVersion5:
      SayAside(filespec, ": not converted yet (version 5)", "not-converted", "version 5");
      ++tally.notConverted;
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
  const std::string_view verdict = BackupVerdict(filespec, nameAt, gMap.View());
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
  return tally.damaged > 0 || tally.unchecked > 0 || tallyAnyFailed() ? 1 : 0;
}

}  // namespace mapup6
