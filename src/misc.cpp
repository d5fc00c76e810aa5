// misc.cpp - small file and path helpers, a free-memory report and a pseudo-random sequence.
#include "misc.h"

#include <cstring>
#include <string>
#include <string_view>

#include "debug4g.h"
#include "platform.h"

namespace mapup6 {

namespace {

constexpr char kModuleText[] = "src\\misc";
constexpr ulong kLongestTransfer = 0x7FFFFFFF;

slong randSeed = 1;  // the state at the start of a run; nothing sets it back

// The extension of the final component from `nameAt`, taken as one name: from its last ".".
std::string_view NameExtension(const char* cPath, std::size_t nameAt) {
  const std::string_view name = std::string_view(cPath).substr(nameAt);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// Where the extension `ext` goes in the path `cPath` (of `length` bytes): from `at`, after a
// dot when `addDot`, up to `end`; `keep` when the path keeps its own.
struct ExtensionPlace {
  std::size_t at;
  bool addDot;
  std::size_t end;
  bool keep;
};

ExtensionPlace PlaceExtension(const char* cPath, std::size_t length, std::size_t nameAt,
                              std::string_view ext, bool keepExisting) {
  const std::string_view own = NameExtension(cPath, nameAt);
  const bool addDot = !ext.empty() && ext.front() != '.';
  const std::size_t at = length - own.size();
  return {at, addDot, at + addDot + ext.size(), keepExisting && !own.empty()};
}

BOOL SetExtension(char* cPath, std::size_t nameAt, const char* cNewExt, bool keepExisting) {
  const std::string_view ext(cNewExt);
  const ExtensionPlace place = PlaceExtension(cPath, std::strlen(cPath), nameAt, ext, keepExisting);
  if (place.keep) return 1;
  if (place.end + 1 > kPathSize) return 0;
  char* p = cPath + place.at;
  if (place.addDot) *p++ = '.';
  std::memcpy(p, ext.data(), ext.size());
  p[ext.size()] = '\0';
  return 1;
}

bool SetExtension(std::string& path, std::size_t nameAt, const char* cNewExt, bool keepExisting) {
  const std::string_view ext(cNewExt);
  const ExtensionPlace place = PlaceExtension(path.c_str(), path.size(), nameAt, ext, keepExisting);
  if (place.keep) return true;
  if (place.end + 1 > kPathSize) return false;
  path.resize(place.at);
  if (place.addDot) path += '.';
  path += ext;
  return true;
}

// The host path of the DOS path `fname` in `host`, or null.
const char* HostPathOf(const char* fname, std::string& host) {
  return platHostPath(host, fname, {}) == HostPathResult::kDone ? host.c_str() : nullptr;
}

}  // namespace

bool CopyPath(char (&buffer)[kPathSize], const char* path) {
  const std::size_t size = std::strlen(path) + 1;
  if (size > kPathSize) return false;
  std::memcpy(buffer, path, size);
  return true;
}

BOOL AddExtension(char* cPath, const char* cNewExt) {
  return SetExtension(cPath, platFinalComponentAt(cPath), cNewExt, true);
}

BOOL ChangeExtension(char* cPath, const char* cNewExt) {
  return SetExtension(cPath, platFinalComponentAt(cPath), cNewExt, false);
}

BOOL ChangeNameExtension(char* cPath, std::size_t nameAt, const char* cNewExt) {
  return SetExtension(cPath, nameAt, cNewExt, false);
}

bool AddExtension(std::string& path, const char* ext) {
  return SetExtension(path, platFinalComponentAt(path), ext, true);
}

bool ChangeExtension(std::string& path, const char* ext) {
  return SetExtension(path, platFinalComponentAt(path), ext, false);
}

bool ChangeNameExtension(std::string& path, std::size_t nameAt, const char* ext) {
  return SetExtension(path, nameAt, ext, false);
}

bool HasNameExtension(const char* cPath, std::size_t nameAt, const char* ext) {
  const std::string_view own = NameExtension(cPath, nameAt);
  // `ext` holds no wildcards: the match compares its letters without case.
  return !own.empty() && platWildcardMatch(ext, own.substr(1));
}

BOOL FileRead(int hFile, void* buffer, ulong nBytes) {
  if (nBytes > kLongestTransfer) return 0;
  return platRead(hFile, buffer, static_cast<long>(nBytes)) == static_cast<long>(nBytes);
}

BOOL FileWrite(int hFile, const void* buffer, ulong nBytes) {
  if (nBytes > kLongestTransfer) return 0;
  return platWrite(hFile, buffer, static_cast<long>(nBytes)) == static_cast<long>(nBytes);
}

BOOL FileLoad(const char* fname, void* buffer, ulong size) {
  if (buffer == nullptr) __dassert("buffer != NULL", kModuleText, 48);
  std::string path;
  const char* host = HostPathOf(fname, path);
  const int hFile = host == nullptr ? -1 : platOpenRead(host);
  if (hFile == -1) return 0;
  const BOOL ok = FileRead(hFile, buffer, size);
  platClose(hFile);
  return ok;
}

BOOL FileSave(const char* fname, const void* buffer, ulong size) {
  if (buffer == nullptr) __dassert("buffer != NULL", kModuleText, 71);
  std::string path;
  const char* host = HostPathOf(fname, path);
  const int hFile = host == nullptr ? -1 : platOpenWrite(host);
  if (hFile == -1) return 0;
  const BOOL ok = FileWrite(hFile, buffer, size);
  platClose(hFile);
  return ok;
}

ulong dpmiDetermineMaxRealAlloc() {
  DPMI_MEMINFO memInfo;
  platGetMemInfo(&memInfo);
  auto as_printed = [](ulong v) { return static_cast<int>(v); };  // DPMI's "unknown" shows as -1
  dprintf("DPMI Memory report:\n");
  dprintf("  Largest Block Avail:\t%i\n", as_printed(memInfo.LargestBlockAvail));
  dprintf("  Max Unlocked Pages:\t%i\n", as_printed(memInfo.MaxUnlockedPages));
  dprintf("  Max Lockable Pages:\t%i\n", as_printed(memInfo.MaxLockablePages));
  dprintf("  Linear Addr Pages:\t%i\n", as_printed(memInfo.LinearAddrPages));
  dprintf("  Num Unlocked Pages:\t%i\n", as_printed(memInfo.NumUnlockedPages));
  dprintf("  Num Free Pages:\t%i\n", as_printed(memInfo.NumFreePages));
  dprintf("  Total Physical Pages:\t%i\n", as_printed(memInfo.TotalPhysicalPages));
  dprintf("  Free Linear Pages:\t%i\n", as_printed(memInfo.FreeLinearPages));
  dprintf("  Page File Pages:\t%i\n", as_printed(memInfo.PageFilePages));
  if (memInfo.NumFreePages != 0) return memInfo.MaxLockablePages << 12;
  return memInfo.LargestBlockAvail;
}

slong RandShort() {
  // A 32-bit shift register: the bit shifted out feeds back as 0x20000004 and into bit 0.
  ulong state = static_cast<ulong>(randSeed);
  const bool carry = (state & 0x80000000u) != 0;
  state <<= 1;
  if (carry) state = (state ^ 0x20000004u) | 1u;
  randSeed = static_cast<slong>(state);
  return randSeed;
}

}  // namespace mapup6
