// mapup6.cpp - the map upgrade: one map file from version 5 to 6, and the queue of files.
#include "mapup6.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "commit.h"
#include "console.h"
#include "crc32.h"
#include "error.h"
#include "getopt.h"
#include "group.h"
#include "iob.h"
#include "listing.h"
#include "misc.h"
#include "platform.h"
#include "version.h"

namespace mapup6 {

namespace {

constexpr char kModuleText[] = "src\\mapup6";

// Every raise site of this module, by the line number its message shows (the commit's, from
// 790 to 804, are in commit.cpp).
constexpr RaiseSite kNameTooLong = {380, "MAP file name too long"};
constexpr RaiseSite kOpenFailed = {394, "unable to open MAP file"};
constexpr RaiseSite kOpenInUse = {394, "unable to open MAP file: in use by another program"};
constexpr RaiseSite kNoMemoryForInput = {400, "not enough memory for MAP file"};
constexpr RaiseSite kReadFailed = {688, "Error reading map file"};
constexpr RaiseSite kTooManySectors = {700, "map has more than 1024 sectors"};
constexpr RaiseSite kTooManyWalls = {701, "map has more than 8192 walls"};
constexpr RaiseSite kTooManySprites = {702, "map has more than 4096 sprites"};
constexpr RaiseSite kSkyTooLarge = {703, "map has more than 256 sky tiles (pskybits above 8)"};
constexpr RaiseSite kXSectorIndex = {704, "sector extension index above 511"};
constexpr RaiseSite kXWallIndex = {705, "wall extension index above 511"};
constexpr RaiseSite kXSpriteIndex = {706, "sprite extension index above 2047"};
constexpr RaiseSite kNoMemoryForOutput = {760, "not enough memory for new MAP image"};
constexpr RaiseSite kNoMemoryForSearch = {1000, "not enough memory for file search"};
constexpr RaiseSite kNoMemoryForQueue = {1010, "not enough memory for file queue"};

// Raises the site's error; false, for the callers that stop when a handler returns.
bool Refuse(const RaiseSite& site) {
  ThrowError(site.line, site.description, ES_ERROR);
  return false;
}

// --- Reading version 5 -----------------------------------------------------------------------

bool IsVersion5(const HEADER5& header) {
  return std::memcmp(header.signature, kMapSignature, sizeof kMapSignature) == 0 &&
         (header.version >> 8) == kVersion5Major;
}

int MinorVersion(const HEADER5& header) {
  return header.version & 0xFF;
}

// The longest version-5 map the tables can hold: every table full, every record extended.
// Bytes past it can never be a part of a map that converts.
constexpr slong kLargestMap5 =
    static_cast<slong>(sizeof(HEADER5) + sizeof(INFO5) + sizeof(sshort) * kMaxSkyTiles +
                       kMaxSectors * (sizeof(SECTOR5) + sizeof(XSECTOR5)) +
                       kMaxWalls * (sizeof(WALL5) + sizeof(XWALL5)) +
                       kMaxSprites * (sizeof(SPRITE5) + sizeof(XSPRITE5)));

// Walks one version-5 record stream from `at` without converting it, counting its extension
// records, and finds the first record whose extension index lies beyond `xCapacity`. A
// stream cut short ends the walk: reading it will report the shortage.
template <class Base5, class Ext5>
bool StreamFits(std::span<const BYTE> image, std::size_t& at, int count, int xCapacity,
                slong& extensions) {
  extensions = 0;
  for (int i = 0; i < count; ++i) {
    if (image.size() - at < sizeof(Base5)) {
      at = image.size();
      return true;
    }
    sshort extra = 0;
    std::memcpy(&extra, image.data() + at + offsetof(Base5, extra), sizeof extra);
    at += sizeof(Base5);
    if (!HasExtension(extra)) continue;
    if (extra >= xCapacity) return false;
    ++extensions;
    at = std::min(at + sizeof(Ext5), image.size());
  }
  return true;
}

// The extension records of each stream, which size the version-6 image.
struct Extensions {
  slong sectors = 0, walls = 0, sprites = 0;
};

// Refuses, before anything is converted, a map that does not fit the tables. `rest` is the
// image from the sky table on.
bool MapFitsTables(const INFO5& info, std::span<const BYTE> rest, Extensions& x) {
  if (info.numsectors > kMaxSectors) return Refuse(kTooManySectors);
  if (info.numwalls > kMaxWalls) return Refuse(kTooManyWalls);
  if (info.numsprites > kMaxSprites) return Refuse(kTooManySprites);
  if (info.pskybits > kMaxPSkyBits) return Refuse(kSkyTooLarge);
  std::size_t at = std::min<std::size_t>(sizeof(sshort) << info.pskybits, rest.size());
  if (!StreamFits<SECTOR5, XSECTOR5>(rest, at, info.numsectors, kMaxXSectors, x.sectors))
    return Refuse(kXSectorIndex);
  if (!StreamFits<WALL5, XWALL5>(rest, at, info.numwalls, kMaxXWalls, x.walls))
    return Refuse(kXWallIndex);
  if (!StreamFits<SPRITE5, XSPRITE5>(rest, at, info.numsprites, kMaxXSprites, x.sprites))
    return Refuse(kXSpriteIndex);
  return true;
}

// Reads the next `count` records. False when the image ran short (and the handler returned):
// then nothing more may be read, since a smaller record could still fit at a wrong position.
template <class Record>
bool ReadRecords(IOBuffer& iob, Record* records, slong count) {
  const auto size = static_cast<slong>(sizeof(Record)) * count;
  const bool fits = iob.remain >= size;
  iob.Read(records, size);  // raises the overflow when it does not fit
  return fits;
}

template <class Record>
bool ReadRecord(IOBuffer& iob, Record& record) {
  return ReadRecords(iob, &record, 1);
}

constexpr int kPrefetchAhead = 1024;

// Converts `count` items into `table`, each extension record into the slot its base names.
template <class Base5, class Ext5, class Base6, class Ext6>
bool ReadStream(IOBuffer& iob, int count, Base6* table, Ext6* xtable,
                void (*convert)(const Base5&, Base6&), void (*convertX)(const Ext5&, Ext6&)) {
  Base5 base;
  Ext5 ext;
  for (int i = 0; i < count; ++i) {
    // The image has just come from the kernel, mostly out of the cache: ask for the bytes a
    // few records ahead before they are needed. A hint only, so it may point past the end.
    __builtin_prefetch(iob.p + std::min<slong>(kPrefetchAhead, iob.remain));
    if (!ReadRecord(iob, base)) return false;
    convert(base, table[i]);
    const sshort j = table[i].extra;
    if (!HasExtension(j)) continue;
    if (!ReadRecord(iob, ext)) return false;
    convertX(ext, xtable[j]);
  }
  return true;
}

// --- Writing version 6 -----------------------------------------------------------------------

slong Version6Size(sshort numsprites, const Extensions& x) {
  return static_cast<slong>(sizeof(HEADER6) + sizeof(INFO6) + sizeof(sshort) * gSkyCount +
                            sizeof(SECTOR) * numsectors + sizeof(XSECTOR) * x.sectors +
                            sizeof(WALL) * numwalls + sizeof(XWALL) * x.walls +
                            sizeof(SPRITE) * numsprites + sizeof(XSPRITE) * x.sprites + kCrcSize);
}

// The CRC of the image written so far, brought up to date in pieces of a few kilobytes while
// they are still in the cache.
struct RunningCrc {
  static constexpr slong kPiece = 8192;
  const BYTE* upTo;  // the bytes before it are in `crc`
  ulong crc = 0;

  void CatchUp(const BYTE* end) {
    crc = CRC32Continue(crc, upTo, static_cast<slong>(end - upTo));
    upTo = end;
  }
  void Follow(const BYTE* end) {
    if (end - upTo >= kPiece) CatchUp(end);
  }
};

template <class Base6, class Ext6>
void WriteStream(IOBuffer& iob, int count, const Base6* table, const Ext6* xtable,
                 RunningCrc& crc) {
  for (int i = 0; i < count; ++i) {
    iob.Write(&table[i], sizeof(Base6));
    if (HasExtension(table[i].extra)) iob.Write(&xtable[table[i].extra], sizeof(Ext6));
    crc.Follow(iob.p);
  }
}

void WriteCrc(IOBuffer& iob, ulong crc) {
  const BYTE trailer[kCrcSize] = {static_cast<BYTE>(crc), static_cast<BYTE>(crc >> 8),
                                  static_cast<BYTE>(crc >> 16), static_cast<BYTE>(crc >> 24)};
  iob.Write(trailer, sizeof trailer);
}

bool BuildVersion6(const INFO5& info5, sshort numsprites, slong length, MapImage& out) {
  if (!out.Reserve(length)) return Refuse(kNoMemoryForOutput);
  IOBuffer iob(out.bytes.get(), length);
  HEADER6 header6;
  std::memcpy(header6.signature, kMapSignature, sizeof kMapSignature);
  header6.version = kVersion6;
  iob.Write(&header6, sizeof header6);
  INFO6 info6 = info5;  // the same fields; the counts are the map's own
  info6.numsectors = static_cast<ushort>(numsectors);
  info6.numwalls = static_cast<ushort>(numwalls);
  info6.numsprites = static_cast<ushort>(numsprites);
  iob.Write(&info6, sizeof info6);
  iob.Write(pskyoff, static_cast<slong>(sizeof(sshort) * gSkyCount));
  RunningCrc crc{out.bytes.get()};
  WriteStream(iob, numsectors, sector, xsector, crc);
  WriteStream(iob, numwalls, wall, xwall, crc);
  WriteStream(iob, numsprites, sprite, xsprite, crc);
  crc.CatchUp(iob.p);
  gMapCRC = crc.crc;
  WriteCrc(iob, gMapCRC);
  return true;
}

}  // namespace

bool MapImage::Reserve(slong size) {
  const slong needed = size > 0 ? size : 1;
  if (needed > capacity) {
    bytes.reset();  // never hold both blocks at once
    capacity = 0;
    bytes.reset(new (std::nothrow) BYTE[needed]);
    if (!bytes) return false;
    capacity = needed;
  }
  length = size;
  return true;
}

Conversion ConvertImage(BYTE* image, slong length, MapImage& out) {
  out.length = 0;
  IOBuffer iob(image, length);
  HEADER5 header5{};  // zeroed, though a short read returns before it is looked at
  if (!ReadRecord(iob, header5)) return Conversion::kRefused;
  if (!IsVersion5(header5)) return Conversion::kNotVersion5;
  INFO5 info5{};
  Extensions extensions;
  if (!ReadRecord(iob, info5) ||
      !MapFitsTables(info5, {iob.p, static_cast<std::size_t>(iob.remain)}, extensions))
    return Conversion::kRefused;

  numsectors = static_cast<sshort>(info5.numsectors);
  numwalls = static_cast<sshort>(info5.numwalls);
  const auto numsprites = static_cast<sshort>(info5.numsprites);
  gSkyCount = 1 << info5.pskybits;
  const bool readInFull =
      ReadRecords(iob, pskyoff, gSkyCount) &&
      ReadStream(iob, numsectors, sector, xsector, ConvertSector, ConvertXSector) &&
      ReadStream(iob, numwalls, wall, xwall, ConvertWall, ConvertXWall) &&
      ReadStream(iob, numsprites, sprite, xsprite, ConvertSprite, ConvertXSprite);
  if (!readInFull) return Conversion::kRefused;  // never build from a partial read

  if (MinorVersion(header5) < kFixupMinorBelow) {
    FixSlideSectors();
    FixMarkerAngles();
  }
  const slong size = Version6Size(numsprites, extensions);
  return BuildVersion6(info5, numsprites, size, out) ? Conversion::kConverted
                                                     : Conversion::kRefused;
}

// --- One file on disk --------------------------------------------------------------------------

namespace {

// The driver's two blocks, kept from map to map: fresh blocks for every map would cost a page
// fault for every page of them. The names are static too: on some hosts a path buffer is
// too large for the stack.
MapImage gInput;
MapImage gOutput;
MapNames gNames;

enum class Load {
  kLoaded,
  kNotAFile,     // not an ordinary file (any more): skipped
  kNotVersion5,  // its first bytes are no version-5 header: skipped
  kRefused,      // an error was raised
};

Load Failed(const RaiseSite& site, int hFile = -1) {
  if (hFile != -1) platClose(hFile);
  Refuse(site);
  return Load::kRefused;
}

// Reads the header first: only a version-5 map is read further, and never past the longest
// map there can be. A file shorter than a header is left to the conversion to report.
Load LoadMap(const char* filename, MapImage& image) {
  int hFile = -1;
  const OpenResult opened = platOpenFile(filename, hFile);
  if (opened == OpenResult::kNotAFile) return Load::kNotAFile;
  if (opened != OpenResult::kOpened) return Failed(platFailedInUse() ? kOpenInUse : kOpenFailed);
  HEADER5 header;
  const long got = platRead(hFile, &header, sizeof header);
  if (got < 0) return Failed(kReadFailed, hFile);
  const bool whole = got == sizeof header;
  if (whole && !IsVersion5(header)) {
    platClose(hFile);
    return Load::kNotVersion5;
  }
  if (!image.Reserve(whole ? kLargestMap5 : static_cast<slong>(got)))
    return Failed(kNoMemoryForInput, hFile);
  std::memcpy(image.bytes.get(), &header, static_cast<std::size_t>(got));
  const long rest = whole ? platRead(hFile, image.bytes.get() + got, kLargestMap5 - got) : 0;
  platClose(hFile);
  if (rest < 0) return Failed(kReadFailed);
  image.length = static_cast<slong>(got + rest);
  return Load::kLoaded;
}

// The map is missing beside a temporary file of its name: finished only when its original, in
// the backup, converts to exactly the bytes of that file. Anything else is left as it is.
void FinishInterruptedRun(const char* filespec, const MapNames& names) {
  static char backup[kPathSize];  // static: a path buffer may be too large for the stack
  if (!FindBackup(names, backup)) {
    std::printf(
        "not found; %s left by an interrupted run has no %s beside it: left alone (if "
        "it is the new map, rename it to %s)\n",
        names.tempname, names.bakfilename, names.filename);
    return;
  }
  const Load loaded = LoadMap(backup, gInput);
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

bool SettleGroup() {
  static constexpr GroupLines kLines = {PrintCommitted, PrintFailing};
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
    Refuse(kNameTooLong);
    return;
  }
  // A map queued again, under any spelling, is read only once its first commit is done.
  if (groupHolds(filespec + nameAt) && !SettleGroup()) return;
  if (LeftoverInPlaceOfMap(gNames)) {
    if (BeginLine()) FinishInterruptedRun(filespec, gNames);
    return;
  }
  const Load loaded = LoadMap(gNames.filename, gInput);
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
  int handle = -1;
  if (!RaiseFault(StageImage(gNames, gOutput.View(), handle, SettleGroup))) return;
  groupAdd(filespec, nameAt, handle);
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

void ProcessQueue(const FNODE* after) {
  for (const FNODE* node = after->next; node != &head && !errWasRaised(); node = node->next) {
    Upgrade(node->name, node->nameAt);
    // Between maps the run may end: a lost line leaves every map after it as it was.
    if (!conFlush()) {
      groupDrop();
      std::exit(1);
    }
  }
  if (!errWasRaised()) SettleGroup();
}

// --- Command line and file queue ---------------------------------------------------------------

FNODE head = {&head, 0, {'\0'}};

namespace {

FNODE* tail = &head;

enum SwitchId : slong { kHelp, kVersion };

// Long names take their argument whole, so their order does not matter.
const SWITCH switches[] = {
    {"-help", kHelp, 0},        // --help
    {"-version", kVersion, 0},  // --version
#ifdef _WIN32
    {"?", kHelp, 0},  // /?, the host's own way to ask for the usage text
#endif
    {nullptr, 0, 0},
};

}  // namespace

void ShowUsage() {
  std::printf("Usage:\n");
  std::printf("  MAPUP6 map1 map2 (wild cards ok)\n");
  std::printf("  MAPUP6 -- -map1 -map2 (after --, names may begin with -)\n");
  std::printf("  MAPUP6 --help | --version\n");
  conExit(0);
}

void ShowVersion() {
  std::printf("%s %s\n", kTitle, kProjectVersion);
  conExit(0);
}

void QuitMessage(const char* format, ...) {
  // Formatted once, straight to the console: no buffer, so an argument of any length shows
  // whole and nothing needs memory that may not be there.
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);  // NOLINT(clang-analyzer-valist.Uninitialized): started above
  va_end(args);
  conExit(1);
}

void ParseOptions() {
  for (;;) {
    switch (GetOptions(switches)) {
      case GO_EOF:
        return;
      case GO_FULL:
        ProcessArgument(OptArgument);
        conFlushOrExit();  // its lines now, not when the run ends
        break;
      case kHelp:
        ShowUsage();
      case kVersion:
        ShowVersion();
      case GO_INVALID:
        QuitMessage("Invalid argument: %s\n", OptArgument);
      default:
        break;
    }
  }
}

namespace {

// True when the leftover search for `filespec` (QueueLeftovers) speaks for the temporary file
// `name`: it searches only folders that could be listed.
bool LeftoverSpokenFor(const char* filespec, const char* name, bool listed) {
  static char pattern[kPathSize];  // static: on some hosts too large for the stack
  return listed && LeftoverPattern(filespec, pattern) &&
         platWildcardMatch(pattern + platFinalComponentAt(pattern), name);
}

bool HasWildcards(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

// Queues `name`, found in the folder of `filespec` (`listed`) or given in full, unless it is
// a backup or a temporary file: those are never maps to convert.
void QueueFound(const char* filespec, std::size_t nameAt, const char* name, bool listed) {
  const auto folderLength = static_cast<int>(nameAt);
  if (nameAt + std::strlen(name) >= kPathSize)
    QuitMessage("Path too long: %.*s%s\n", folderLength, filespec, name);
  if (HasNameExtension(name, 0, kBackupExtension)) {
    std::printf("%.*s%s backup kept by an earlier run, skipping\n", folderLength, filespec, name);
    return;
  }
  if (HasNameExtension(name, 0, kTemporaryExtension)) {
    if (!LeftoverSpokenFor(filespec, name, listed))
      std::printf("%.*s%s temporary file of an interrupted run, skipping\n", folderLength, filespec,
                  name);
    return;
  }
  InsertFilename({filespec, nameAt}, name);
}

}  // namespace

void ProcessArgument(const char* s) {
  static char filespec[kPathSize];  // static: on some hosts too large for the stack
  if (!CopyPath(filespec, s)) QuitMessage("Path too long: %s\n", s);
  if (!AddExtension(filespec, ".MAP")) QuitMessage("Path too long: %s.MAP\n", s);
  const std::size_t nameAt = platFinalComponentAt(filespec);

  find_t fileinfo;
  const int found = listFindFirst(filespec, &fileinfo);
  if (found == kFindOk) {
    do QueueFound(filespec, nameAt, fileinfo.name, true);
    while (platFindNext(&fileinfo) == kFindOk);
  }
  platFindClose(&fileinfo);
  if (found == kFindNoMemory) {
    std::printf("%s ", filespec);  // an error line begins with what it concerns
    Refuse(kNoMemoryForSearch);
  } else if (found == kFindAccessDenied) {
    // A folder that can be entered but not listed still opens a name given in full.
    if (HasWildcards(filespec + nameAt)) {
      if (nameAt == 0) QuitMessage("Folder cannot be read: .\n");
      QuitMessage("Folder cannot be read: %.*s\n", static_cast<int>(nameAt), filespec);
    }
    QueueFound(filespec, nameAt, filespec + nameAt, false);
  } else if (found != kFindOk) {
    std::printf("%s not found\n", filespec);
  }
  QueueLeftovers(filespec, nameAt, InsertFilename);
}

void InsertFilename(std::string_view folder, std::string_view name) {
  const std::size_t size = folder.size() + name.size() + 1;
  auto* node = static_cast<FNODE*>(std::malloc(offsetof(FNODE, name) + size));
  if (node == nullptr) {
    std::printf("%.*s%.*s ", static_cast<int>(folder.size()), folder.data(),
                static_cast<int>(name.size()), name.data());
    Refuse(kNoMemoryForQueue);
    return;
  }
  char* end = std::copy(folder.begin(), folder.end(), node->name);
  end = std::copy(name.begin(), name.end(), end);
  *end = '\0';
  node->nameAt = folder.size();
  node->next = tail->next;
  tail->next = node;
  tail = node;
}

}  // namespace mapup6
