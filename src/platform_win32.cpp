// platform_win32.cpp - the platform services on Windows.
//
// Files go through the C runtime's low-level binary I/O, whose handles are the small integers
// the tool expects; renames, attributes and the directory search through the Win32 API, whose
// paths already have drives, both separators and names that match whatever their case.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "platform_common.h"

// The tool expands its own wildcards, as DOS programs did: the C runtime must hand over the
// arguments as typed.
extern "C" {
int _dowildcard = 0;  // NOLINT(readability-identifier-naming): the runtime's name
}

namespace mapup6 {

namespace {

int OpenBinary(const char* path, int flags, int mode) {
  return _open(path, flags | _O_BINARY | _O_NOINHERIT, mode);
}

}  // namespace

// Windows paths are DOS paths, and a found name holds no separator or drive colon.
HostPathResult platHostPath(char* out, std::size_t size, std::string_view dosFolder,
                            std::string_view name) {
  if (dosFolder.size() + name.size() >= size) return HostPathResult::kTooLong;
  *std::copy(name.begin(), name.end(), std::copy(dosFolder.begin(), dosFolder.end(), out)) = '\0';
  return HostPathResult::kDone;
}

OpenResult platOpenFile(const char* path, int& handle) {
  const int h = OpenBinary(path, _O_RDONLY, 0);
  if (h == -1) return OpenResult::kFailed;
  struct _stat64 st;
  if (_fstat64(h, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG) {
    handle = h;
    return OpenResult::kOpened;
  }
  _close(h);
  return OpenResult::kNotAFile;
}

int platOpenWrite(const char* path) {
  return OpenBinary(path, _O_WRONLY | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE);
}

int platCreateNew(const char* path) {
  return OpenBinary(path, _O_WRONLY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
}

long platFileLength(int handle) {
  const long long length = _filelengthi64(handle);
  return length < 0 || length > 0x7FFFFFFF ? -1 : static_cast<long>(length);
}

long platRead(int handle, void* buffer, long size) {
  long done = 0;
  while (done < size) {
    const int n = _read(handle, static_cast<char*>(buffer) + done,
                        static_cast<unsigned>(std::min<long>(size - done, 0x40000000)));
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

long platWrite(int handle, const void* buffer, long size) {
  long done = 0;
  while (done < size) {
    const int n = _write(handle, static_cast<const char*>(buffer) + done,
                         static_cast<unsigned>(std::min<long>(size - done, 0x40000000)));
    if (n <= 0) return done > 0 ? done : -1;
    done += n;
  }
  return done;
}

bool platClose(int handle) {
  return _close(handle) == 0;
}

// Windows files have no permission bits; what they carry over is the read-only attribute.
bool platCopyMode(const char* model, int handle) {
  const DWORD attributes = GetFileAttributesA(model);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
  FILE_BASIC_INFO info = {};
  info.FileAttributes = FILE_ATTRIBUTE_READONLY;
  const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
  return SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info) != 0;
}

bool platFlush(int handle) {
  return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(handle))) != 0;
}

bool platFlushFile(const char* path) {
  // Only a handle open for writing may be flushed; opening one changes nothing in the file.
  const HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(file) != 0;
  CloseHandle(file);
  return flushed;
}

// The renames are written through (MOVEFILE_WRITE_THROUGH): the folder has nothing left to
// flush when they return.
bool platFlushFolder(const char*) {
  return true;
}

// Extended attributes are not carried over on this host.
void platCopyAttributes(const char*, int) {}

bool platExists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// Names match without regard to case on this host's file systems already; the search gives
// the name as stored.
bool platExistsAnyCase(const char* path, char* found, std::size_t size) {
  const std::size_t length = std::strlen(path);
  if (length >= size) return platExists(path);
  std::memcpy(found, path, length + 1);
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA(path, &entry);
  if (find == INVALID_HANDLE_VALUE) return platExists(path);
  FindClose(find);
  const std::string_view name = FinalComponent(platPathSplit(path));
  if (std::strlen(entry.cFileName) == name.size())  // not a match of the short name
    std::memcpy(found + (name.data() - path), entry.cFileName, name.size());
  return true;
}

bool platRemove(const char* path) {
  return DeleteFileA(path) != 0;
}

RenameResult platRenameNoReplace(const char* from, const char* to) {
  // A file renamed to its own name (in any case) is a success to MoveFileEx; here, as on the
  // other hosts, the name is taken. MoveFileEx itself refuses every other existing target.
  if (platExists(to)) return RenameResult::kTargetExists;
  if (MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) != 0)
    return RenameResult::kDone;  // never replaces
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? RenameResult::kTargetExists
                                                                     : RenameResult::kFailed;
}

// MoveFileEx renames in one step: it leaves no trace.
bool platIsRenameTrace(const char*, const char*) {
  return false;
}

bool platMayBeRenameTrace(const char*) {
  return false;
}

void platFindAnyCase(AnyCaseName* names, std::size_t count) {
  for (AnyCaseName* n = names; n != names + count; ++n)
    n->exists = platExistsAnyCase(n->path, n->found, n->size);
}

// --- Directory search ----------------------------------------------------------------------

namespace {

// Folders, hidden and system files are not maps; neither are links, as on the other hosts.
bool IsOrdinaryFile(const WIN32_FIND_DATAA& entry) {
  constexpr DWORD kNotOrdinary = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_REPARSE_POINT;
  return (entry.dwFileAttributes & kNotOrdinary) == 0;
}

// Gathers the names in `dir` ("C:", "maps\" or empty) that match. The match
// is the DOS one of platWildcardMatch on the long name, not the system's own. False only
// when memory ran out.
bool GatherNames(std::string_view dir, std::string_view pattern, FoundNames& found) {
  char all[MAX_PATH];
  if (dir.size() + 2 > sizeof all) return true;
  std::memcpy(all, dir.data(), dir.size());
  std::memcpy(all + dir.size(), "*", 2);
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA(all, &entry);
  if (find == INVALID_HANDLE_VALUE) return true;
  bool ok = true;
  do {
    if (std::strlen(entry.cFileName) >= kFindNameSize) continue;
    if (IsOrdinaryFile(entry) && platWildcardMatch(pattern, entry.cFileName) &&
        !AddFoundName(found, entry.cFileName)) {
      ok = false;
      break;
    }
  } while (FindNextFileA(find, &entry) != 0);
  FindClose(find);
  return ok;
}

}  // namespace

int platFindFirst(const char* pattern, find_t* info) {
  FoundNames* found = BeginSearch(info);
  if (found == nullptr) return kFindNoMemory;
  const PathParts parts = platPathSplit(pattern);
  const std::string_view dir(pattern, parts.drive.size() + parts.dir.size());
  return FinishSearch(info, GatherNames(dir, FinalComponent(parts), *found));
}

// --- Memory, process -------------------------------------------------------------------------

void platGetMemInfo(DPMI_MEMINFO* info) {
  std::memset(info, 0xFF, sizeof *info);
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) == 0) return;
  info->LargestBlockAvail = Clamp32(status.ullAvailPhys);
  info->MaxLockablePages = Clamp32(status.ullAvailPhys / kPageSize);
  info->NumFreePages = Clamp32(status.ullAvailPhys / kPageSize);
  info->TotalPhysicalPages = Clamp32(status.ullTotalPhys / kPageSize);
  info->PageFilePages = Clamp32(status.ullTotalPageFile / kPageSize);
  info->MaxUnlockedPages = Clamp32(status.ullAvailPageFile / kPageSize);
}

const char* platGetEnv(const char* name) {
  return std::getenv(name);
}

void platNoSignalOnClosedPipe() {}

void platExitNow(int code) {
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace mapup6
