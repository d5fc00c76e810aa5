// mapread.cpp - a queued file opened, stamped and read as a map: its header first, and the rest
// only when it is a map of a version the run reads whole, never past the longest there can be.
#include "mapread.h"

#include <cstring>

#include "convert.h"

namespace mapup6 {

namespace {

constexpr const char* kModuleText = kUpgradeModuleText;

constexpr RaiseSite kOpenFailed = {394, "unable to open MAP file"};
constexpr RaiseSite kOpenInUse = {394, "unable to open MAP file: in use by another program"};
constexpr RaiseSite kNoMemoryForInput = {400, "not enough memory for MAP file", kEndsRun};
constexpr RaiseSite kReadFailed = {688, "Error reading map file"};

Load Failed(const RaiseSite& site, int hFile = -1) {
  if (hFile != -1) platClose(hFile);
  RaiseSiteError(site);
  return Load::kRefused;
}

// What the stamp says the file holds after its first `read` bytes, or -1. A read that stops
// there needs no look past it: a file that grows meanwhile is no longer the one stamped.
long LengthAfter(const FileStamp& stamp, long read, slong limit) {
  const long long after = stamp.size - read;
  return after >= 0 && after <= limit ? static_cast<long>(after) : -1;
}

}  // namespace

Opened OpenMap(const char* filename, FileStamp& stamp) {
  Opened map;
  map.result = platOpenStamped(filename, map.handle, stamp, &map.holds);
  if (map.result == OpenResult::kFailed) {
    map.inUse = platFailedInUse();
    map.holds = platLookAtName(filename);
  }
  return map;
}

Load ReadOpened(const Opened& opened, const char* filename, MapImage& image, const FileStamp& stamp,
                const ReadWant& want) {
  if (opened.result == OpenResult::kNotAFile) return Load::kNotAFile;
  if (opened.result != OpenResult::kOpened) return Failed(opened.inUse ? kOpenInUse : kOpenFailed);
  int hFile = opened.handle;
  HEADER5 header;
  const long got = platRead(hFile, &header, sizeof header);
  if (got < 0) return Failed(kReadFailed, hFile);
  const bool whole = got == sizeof header;
  const bool map6 = whole && IsVersion6(header);
  if (map6 && !want.version6) {
    platClose(hFile);
    return Load::kVersion6;
  }
  const bool readOn = whole && (IsVersion5(header) || map6);
  const slong limit = map6 ? kLargestMap6 + 1 : kLargestMap5;
  // Only a map read whole is held against other programs, from its read to its commit.
  if (want.held != nullptr && readOn && !platHold(filename, hFile))
    return Failed(platFailedInUse() ? kOpenInUse : kOpenFailed, hFile);
  // The first bytes of a file that is no map stay in hand too: they tell what it is instead.
  if (!image.Reserve(readOn ? limit : static_cast<slong>(got)))
    return Failed(kNoMemoryForInput, hFile);
  std::memcpy(image.bytes.get(), &header, static_cast<std::size_t>(got));
  image.length = static_cast<slong>(got);
  if (whole && !readOn) {
    platClose(hFile);
    return Load::kNotVersion5;
  }
  const UnreadRest unread = {whole ? hFile : -1, LengthAfter(stamp, got, limit), limit};
  if (want.held != nullptr && want.rest != nullptr) {
    *want.held = hFile;
    *want.rest = unread;
    return Load::kLoaded;
  }
  const bool read = ReadRest(image, unread);
  if (want.held != nullptr && readOn) {
    *want.held = hFile;
  } else {
    platClose(hFile);
  }
  if (!read) return Failed(kReadFailed);
  return Load::kLoaded;
}

Load LoadMap(const char* filename, MapImage& image, FileStamp& stamp, const ReadWant& want) {
  return ReadOpened(OpenMap(filename, stamp), filename, image, stamp, want);
}

}  // namespace mapup6
