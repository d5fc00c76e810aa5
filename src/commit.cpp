// commit.cpp - a converted map onto the disk: its names, the temporary file, the renames.
#include "commit.h"

#include <cstdio>
#include <cstring>

#include "error.h"
#include "platform.h"

namespace mapup6 {

namespace {

// The commit's errors are the driver's: users know them by these numbers and this text.
constexpr char kModuleText[] = "src\\mapup6";

struct RaiseSite {
  slong line;
  const char* description;
};
constexpr RaiseSite kBackupExists = {790, "MA5 backup file already exists"};
constexpr RaiseSite kBackupFailed = {791, "unable to rename MAP file to its MA5 backup"};
constexpr RaiseSite kTemporaryInTheWay = {795, "MU~ file of an interrupted run is in the way"};
constexpr RaiseSite kCreateFailed = {796, "Error opening MAP file"};
constexpr RaiseSite kWriteFailed = {799, "Error writing MAP file"};
constexpr RaiseSite kReplaceFailed = {802, "unable to give new MAP file its name"};

// Raises the site's error; false, for the callers that stop when a handler returns.
bool Refuse(const RaiseSite& site) {
  ThrowError(site.line, site.description, ES_ERROR);
  return false;
}

// Copies `path` whole into a path buffer; false, copying nothing, when it does not fit.
bool CopyPath(char (&buffer)[kPathSize], const char* path) {
  const std::size_t size = std::strlen(path) + 1;
  if (size > kPathSize) return false;
  std::memcpy(buffer, path, size);
  return true;
}

// The new image goes to a file of its own first; only a complete, closed file is kept.
bool WriteTemporary(const MapNames& names, std::span<const BYTE> image) {
  const int hFile = platCreateNew(names.tempname);
  if (hFile == -1) {
    return Refuse(platExists(names.tempname) ? kTemporaryInTheWay : kCreateFailed);
  }
  const auto length = static_cast<long>(image.size());
  const bool written =
      platWrite(hFile, image.data(), length) == length && platCopyMode(names.filename, hFile);
  const bool closed = platClose(hFile);
  if (written && closed) return true;
  platRemove(names.tempname);
  return Refuse(kWriteFailed);
}

}  // namespace

bool MakeNames(const char* filespec, MapNames& names) {
  if (!CopyPath(names.filename, filespec)) return false;
  CopyPath(names.bakfilename, filespec);
  CopyPath(names.tempname, filespec);
  return ChangeExtension(names.bakfilename, kBackupExtension) &&
         ChangeExtension(names.tempname, kTemporaryExtension);
}

bool CommitImage(const MapNames& names, std::span<const BYTE> image) {
  if (!WriteTemporary(names, image)) return false;
  const RenameResult backup = platRenameNoReplace(names.filename, names.bakfilename);
  if (backup != RenameResult::kDone) {
    platRemove(names.tempname);
    return Refuse(backup == RenameResult::kTargetExists ? kBackupExists : kBackupFailed);
  }
  if (platRenameNoReplace(names.tempname, names.filename) != RenameResult::kDone) {
    platRenameNoReplace(names.bakfilename, names.filename);  // put the original back
    platRemove(names.tempname);
    return Refuse(kReplaceFailed);
  }
  return true;
}

// Either the map beside a leftover is still the original, or the original is in its backup
// and the leftover is the finished new map.
void ReportLeftovers(const char* filespec, const char* path) {
  char pattern[kPathSize];
  CopyPath(pattern, filespec);
  if (!ChangeExtension(pattern, kTemporaryExtension)) return;
  find_t fileinfo;
  if (platFindFirst(pattern, &fileinfo) == kFindOk) {
    do {
      std::printf("%s%s left by an interrupted run\n", path, fileinfo.name);
    } while (platFindNext(&fileinfo) == kFindOk);
  }
  platFindClose(&fileinfo);
}

}  // namespace mapup6
