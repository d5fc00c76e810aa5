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
#include "interrupt.h"
#include "platform.h"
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
  const QuietErrors quiet;
  return ConvertImage(backup.bytes.get(), backup.length, gConverted) == Conversion::kConverted &&
         std::ranges::equal(gConverted.View(), map);
}

// Continues the map's line with what its backup is to it, when it has one beside it; the
// backup is named as the map is, in the folder as typed.
void PrintBackupVerdict(const char* filespec, std::size_t nameAt, std::span<const BYTE> map) {
  if (!FindBackup(gNames, gBackupName)) return;
  const char* verdict = ", cannot read";
  if (ReadFile(gBackupName, kLargestMap5, IsVersion5, gBackup) == Read::kRead)
    verdict = IsConversionOf(gBackup, map) ? ", the conversion of" : ", not the conversion of";
  std::printf("%s %.*s%s", verdict, static_cast<int>(nameAt), filespec,
              gBackupName + gNames.nameAt);
}

// Reads the queued file into gMap; false when there is nothing to check, its line printed.
bool ReadQueued(const char* filespec, std::size_t nameAt, Tally& tally) {
  const HostPathResult named = MakeNames(filespec, nameAt, gNames);
  if (named == HostPathResult::kUnreachable) {
    std::printf("%s cannot be named on this host, skipping\n", filespec);
    return false;
  }
  if (named == HostPathResult::kDone && LeftoverInPlaceOfMap(gNames)) {
    std::printf("%s: not found, beside %.*s%s left by an interrupted run\n", filespec,
                static_cast<int>(nameAt), filespec, gNames.tempname + gNames.nameAt);
    ++tally.unchecked;
    return false;
  }
  const Read read = named == HostPathResult::kDone
                        ? ReadFile(gNames.filename, kMapReadLimit, IsVersion6, gMap)
                        : Read::kFailed;
  if (read == Read::kNotAFile) std::printf("%s not an ordinary file, skipping\n", filespec);
  if (read == Read::kFailed) {
    std::printf("%s: cannot be read\n", filespec);
    ++tally.unchecked;
  }
  return read == Read::kRead;
}

void TestFile(const char* filespec, std::size_t nameAt, Tally& tally) {
  if (!ReadQueued(filespec, nameAt, tally)) return;
  const MapCheck check = CheckMap(gMap.View());
  switch (check.state) {
    case MapState::kNotAMap:
      std::printf("%s not expected format, skipping\n", filespec);
      return;
    case MapState::kVersion5:
      std::printf("%s: not converted yet (version 5)\n", filespec);
      ++tally.notConverted;
      return;
    case MapState::kIntact:
      std::printf("%s: intact", filespec);
      ++tally.intact;
      break;
    case MapState::kDamaged:
      std::printf("%s: damaged (%s)", filespec, check.reason);
      ++tally.damaged;
      break;
  }
  PrintBackupVerdict(filespec, nameAt, gMap.View());
  std::printf("\n");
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
    TestFile(file.name, file.nameAt, tally);
    conFlushOrExit();  // each line as its file is done
  }
  std::printf("%ld intact, %ld damaged, %ld not converted", tally.intact, tally.damaged,
              tally.notConverted);
  if (tally.unchecked > 0) std::printf(", %ld cannot be checked", tally.unchecked);
  std::printf("\n");
  return tally.damaged > 0 || tally.unchecked > 0 ? 1 : 0;
}

}  // namespace mapup6
