// platform_win32.cpp - the platform services on Windows.
//
// Names are UTF-8 inside the tool and UTF-16 at every call of the Win32 API, which takes them
// through WidePath (the long-path form where a path is long). Files are opened by the Win32 API
// and then handed to the C runtime's low-level binary I/O, whose handles are the small integers
// the tool expects; Win32 paths already have drives, both separators and names that match
// whatever their case.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform.h"
#include "platform_common.h"
#include "widepath.h"

// The tool expands its own wildcards, as DOS programs did: the C runtime must hand over the
// arguments as typed.
extern "C" {
int _dowildcard = 0;  // NOLINT(readability-identifier-naming): the runtime's name

// The runtime's own split of the command line, in UTF-16, as it makes the narrow arguments.
struct RuntimeStartUpInfo {
  int newMode;
};
int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                   RuntimeStartUpInfo* info);
}

namespace mapup6 {

namespace {

// The system's reason for the last file call that failed.
::DWORD lastFailure = ERROR_SUCCESS;

template <class Result>
Result Failed(Result result) {
  lastFailure = GetLastError();
  return result;
}

// A path that has no UTF-16 form of the host's length is refused as the host refuses a long one.
template <class Result>
Result Unaddressable(Result result) {
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return Failed(result);
}

// The calls of the system's native layer that reach a name relative to an open folder, which
// the Win32 API lacks. Looked up at run time, so that the tool links nothing new.
struct NativeCalls {
  NTSTATUS(WINAPI* createFile)
  (HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*, LARGE_INTEGER*, ULONG, ULONG, ULONG,
   ULONG, void*, ULONG);
  NTSTATUS(WINAPI* setInformation)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, FILE_INFORMATION_CLASS);
  ULONG(WINAPI* errorOf)(NTSTATUS);
};

template <class Call>
void Find(HMODULE module, const char* name, Call& call) {
  // Through the type that matches every function, as the compiler asks.
  call = reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const NativeCalls& Native() {
  static const NativeCalls calls = [] {
    NativeCalls found = {};
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return found;
    Find(ntdll, "NtCreateFile", found.createFile);
    Find(ntdll, "NtSetInformationFile", found.setInformation);
    Find(ntdll, "RtlNtStatusToDosError", found.errorOf);
    return found;
  }();
  return calls;
}

bool HaveNativeCalls() {
  const NativeCalls& n = Native();
  return n.createFile != nullptr && n.setInformation != nullptr && n.errorOf != nullptr;
}

// A native call's failure as the Win32 API reports it.
template <class Result>
Result NativeFailed(NTSTATUS status, Result result) {
  SetLastError(Native().errorOf(status));
  return result;
}

// The folder the run works in (platWorkIn): its host path as the paths in it begin, its handle
// (null when none) and its identity.
char gWorkFolder[kPathSize];
std::size_t gWorkFolderSize = 0;
HANDLE gWork = nullptr;
FolderId gWorkId = {};

// The name of `path` in the folder the run works in, or null when the path is elsewhere.
const char* NameInWork(const char* path) {
  if (gWork == nullptr) return nullptr;
  const std::size_t at = platFinalComponentAt(path);
  return at == gWorkFolderSize && std::memcmp(path, gWorkFolder, at) == 0 ? path + at : nullptr;
}

// Below, with the folder's identity.
bool WorkFolderStillThere();

// A rename or removal of a name in the folder the run works in may begin: Wine makes one through
// a handle by the path the file was opened under, even beside the folder's handle, so that path
// must still lead to the folder. Where the system holds the folders above an open one (and the
// call goes by the handle), that is always so.
bool MayChange(const char* path) {
  if (NameInWork(path) == nullptr || WorkFolderStillThere()) return true;
  SetLastError(ERROR_PATH_NOT_FOUND);
  return false;
}

bool IsWorkFolder(const char* hostFolder) {
  return gWork != nullptr && std::strlen(hostFolder) == gWorkFolderSize &&
         std::memcmp(hostFolder, gWorkFolder, gWorkFolderSize) == 0;
}

// CreateFileW of the name `name` (one component) of the open folder `folder`, in the native
// layer's terms: the folders above it play no part, whatever has become of their names.
HANDLE OpenRelative(HANDLE folder, std::string_view name, ::DWORD access, ::DWORD share,
                    ::DWORD disposition, ::DWORD flags) {
  const WideText wide(name);  // a name may be as long as a path
  const std::size_t units = wide.view().size();
  if (!wide.ok() || units > 0x7FFF) return Unaddressable(INVALID_HANDLE_VALUE);
  const auto bytes = static_cast<USHORT>(units * sizeof(wchar_t));
  UNICODE_STRING text = {bytes, bytes, const_cast<wchar_t*>(wide.c_str())};
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  ULONG options = FILE_SYNCHRONOUS_IO_NONALERT;  // as the C runtime reads and writes
  options |= (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0 ? FILE_OPEN_FOR_BACKUP_INTENT
                                                       : FILE_NON_DIRECTORY_FILE;
  if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0) options |= FILE_OPEN_REPARSE_POINT;
  const ULONG how = disposition == CREATE_NEW      ? FILE_CREATE
                    : disposition == CREATE_ALWAYS ? FILE_OVERWRITE_IF
                                                   : FILE_OPEN;
  HANDLE file = nullptr;
  IO_STATUS_BLOCK io = {};
  const NTSTATUS status =
      Native().createFile(&file, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &object, &io, nullptr,
                          FILE_ATTRIBUTE_NORMAL, share, how, options, nullptr, 0);
  return status < 0 ? NativeFailed(status, INVALID_HANDLE_VALUE) : file;
}

// Opens `path` as CreateFileW does; a name in the folder the run works in through that folder's
// handle, so that what another program did to the folders above, or put in its place, is not
// what it reaches.
HANDLE OpenName(const char* path, ::DWORD access, ::DWORD share, ::DWORD disposition,
                ::DWORD flags) {
  if (const char* name = NameInWork(path))
    return OpenRelative(gWork, name, access, share, disposition, flags);
  const WidePath wide(path);
  if (!wide.ok()) return Unaddressable(INVALID_HANDLE_VALUE);
  return CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Opens `path` with the Win32 API and hands the handle to the C runtime, in binary mode. A file
// opened for reading stands in no one's way: it may be any file a pattern found, a log that
// another program is writing among them, and only a map to convert is then held (platHold).
// A file opened for writing may be read by others meanwhile, but not changed, renamed or
// deleted. Only files on disk are maps: never a console, a pipe or another device under a
// file name.
OpenResult OpenFile(const char* path, ::DWORD access, ::DWORD disposition, int& handle) {
  const ::DWORD share = access == GENERIC_READ
                            ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                            : FILE_SHARE_READ;
  const HANDLE file = OpenName(path, access, share, disposition, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) return Failed(OpenResult::kFailed);
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return OpenResult::kNotAFile;
  }
  const int flags = access == GENERIC_READ ? _O_RDONLY : _O_WRONLY;
  handle = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
  if (handle != -1) return OpenResult::kOpened;
  CloseHandle(file);
  SetLastError(ERROR_TOO_MANY_OPEN_FILES);
  return Failed(OpenResult::kFailed);
}

void Tell(const char* path, bool made) {
  TellName(path, platFinalComponentAt(path), made);
}

int OpenForWriting(const char* path, ::DWORD disposition) {
  int handle = -1;
  if (OpenFile(path, GENERIC_WRITE, disposition, handle) != OpenResult::kOpened) return -1;
  Tell(path, true);
  return handle;
}

}  // namespace

// Windows paths are DOS paths, and a found name holds no separator or drive colon. The system
// drops a dot or a space that ends a name in a path, so such a name would open another file.
HostPathResult platHostPath(char* out, std::size_t size, std::string_view dosFolder,
                            std::string_view name) {
  if (name.ends_with('.') || name.ends_with(' ')) return HostPathResult::kUnreachable;
  if (dosFolder.size() + name.size() >= size) return HostPathResult::kTooLong;
  *std::copy(name.begin(), name.end(), std::copy(dosFolder.begin(), dosFolder.end(), out)) = '\0';
  return HostPathResult::kDone;
}

OpenResult platOpenFile(const char* path, int& handle) {
  return OpenFile(path, GENERIC_READ, OPEN_EXISTING, handle);
}

OpenResult platOpenStamped(const char* path, int& handle, FileStamp& stamp, NameHolds* holds) {
  const OpenResult opened = platOpenFile(path, handle);
  if (opened != OpenResult::kOpened || platStampOf(handle, stamp)) {
    if (holds != nullptr && opened != OpenResult::kFailed) *holds = NameHolds::kFileOfItsOwn;
    return opened;
  }
  platClose(handle);
  return OpenResult::kFailed;
}

int platOpenWrite(const char* path) {
  return OpenForWriting(path, CREATE_ALWAYS);
}

int platCreateNew(const char* path) {
  return OpenForWriting(path, CREATE_NEW);
}

long platFileLength(int handle) {
  const long long length = _filelengthi64(handle);
  return length < 0 || length > 0x7FFFFFFF ? -1 : static_cast<long>(length);
}

long platRead(int handle, void* buffer, long size) {
  return platReadKnownLength(handle, buffer, size, -1);
}

long platReadKnownLength(int handle, void* buffer, long size, long length) {
  long done = 0;
  while (done < size) {
    const long want = std::min<long>(size - done, 0x40000000);
    const int n = _read(handle, static_cast<char*>(buffer) + done, static_cast<unsigned>(want));
    if (n < 0) return -1;  // a read that failed, however far it came, is never the file's end
    if (n == 0) break;
    done += n;
    if (n < want && done == length) break;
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

namespace {

::DWORD Attributes(const char* path) {
  const WidePath wide(path);
  return wide.ok() ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

// The attributes of the open file `handle`, or INVALID_FILE_ATTRIBUTES.
::DWORD AttributesOf(int handle) {
  const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
  BY_HANDLE_FILE_INFORMATION info;
  return file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info) != 0
             ? info.dwFileAttributes
             : INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// Windows files have no permission bits; what they carry over is the read-only attribute.
// The read-only attribute waits for platCopyReadOnly: a file that has it can be neither
// flushed through a new handle nor removed, so it comes once the file is complete.
bool platCopyMode(int model, int) {
  return AttributesOf(model) != INVALID_FILE_ATTRIBUTES;
}

bool platCopyReadOnly(int model, int handle) {
  const ::DWORD attributes = AttributesOf(model);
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

// The system writes a file's data back on its own soon after it is written.
void platStartWriteback(int) {}

// Windows gives a program no flush of a folder's entries short of the whole volume's, which
// takes an administrator: the system writes them back on its own.
bool platFlushFolder(const char*) {
  return true;
}

// Extended attributes are not carried over on this host.
void platCopyAttributes(int, int) {}

namespace {

// Opens `path` only to look at it: every sharing allowed, so that it stands in no one's way.
HANDLE OpenToLookAt(const char* path, ::DWORD flags) {
  return OpenName(path, FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, flags);
}

bool NoSuchName(::DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME;
}

}  // namespace

// A name in the folder the run works in is looked at through its handle: a name that cannot
// be opened even so far is there.
bool platExists(const char* path) {
  if (NameInWork(path) == nullptr) return Attributes(path) != INVALID_FILE_ATTRIBUTES;
  const HANDLE file = OpenToLookAt(path, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == INVALID_HANDLE_VALUE) return !NoSuchName(GetLastError());
  CloseHandle(file);
  return true;
}

bool platIsFolder(const char* path) {
  const ::DWORD attributes = path[0] == '\0' ? INVALID_FILE_ATTRIBUTES : Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

// One name of platFindAnyCase. Names match without regard to case on this host's file systems
// already; the search gives the name as stored.
// Whether it exists is platExists' answer; the search by its path only gives the case.
bool ExistsAnyCase(const char* path, char* found, std::size_t size) {
  const std::size_t length = std::strlen(path);
  if (!platExists(path)) return false;
  if (length >= size) return true;
  std::memcpy(found, path, length + 1);
  const WidePath wide(path);
  WIN32_FIND_DATAW entry;
  const HANDLE find = wide.ok() ? FindFirstFileW(wide.c_str(), &entry) : INVALID_HANDLE_VALUE;
  if (find == INVALID_HANDLE_VALUE) return true;
  FindClose(find);
  const std::string_view name = FinalComponent(platPathSplit(path));
  char stored[kFindNameSize];
  if (Utf8FromUtf16(entry.cFileName, stored, sizeof stored) ==
      static_cast<long>(name.size()))  // not a match of the short name
    std::memcpy(found + (name.data() - path), stored, name.size());
  return true;
}

// The calls that remove or move a name give their wide paths back before the observer is
// told, as it may reach the platform again.
// Only the tool's own files are removed, through a handle of their own, as DeleteFileW does:
// one that kept the read-only attribute of its map (a whole new map left by an interrupted run)
// loses it first.
bool MarkDeleted(HANDLE file) {
  FILE_DISPOSITION_INFO gone = {TRUE};
  if (SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone) != 0) return true;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0)
    return false;
  FILE_BASIC_INFO basic = {};  // times of zero stay as they are
  basic.FileAttributes = info.dwFileAttributes & ~static_cast<::DWORD>(FILE_ATTRIBUTE_READONLY);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0 &&
         SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone) != 0;
}

bool Delete(const char* path) {
  if (!MayChange(path)) return Failed(false);
  const HANDLE file = OpenName(path, DELETE | FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == INVALID_HANDLE_VALUE) return Failed(false);
  const bool deleted = MarkDeleted(file);
  const ::DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return deleted || Failed(false);
}

// `to` as the full NT path ("\??\C:\...") that a rename through a handle takes, on the heap:
// it may be as long as the long-path form. Empty when it has none.
std::wstring NtPathOf(const char* to) {
  const WidePath wide(to);
  if (!wide.ok()) return {};
  const ::DWORD room = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);  // terminator too
  if (room == 0 || room > kWidePathSize) return {};
  std::wstring path(room, L'\0');
  const ::DWORD length = GetFullPathNameW(wide.c_str(), room, path.data(), nullptr);
  if (length == 0 || length >= room) return {};
  std::wstring_view full(path.data(), length);
  std::wstring_view prefix = L"\\??\\";
  if (full.starts_with(L"\\\\?\\")) {
    full.remove_prefix(4);  // the long-path form: the same path behind its own prefix
  } else if (full.starts_with(L"\\\\")) {
    full.remove_prefix(2);  // a share: \\server\share
    prefix = L"\\??\\UNC\\";
  }
  return std::wstring(prefix).append(full);
}

// A rename through a handle: FILE_RENAME_INFO with the new name behind it, in place for a name
// of the classic limit's length, else on the heap (a full NT path may be as long as a path).
class RenameInfo {
 public:
  RenameInfo(HANDLE root, std::wstring_view name) {
    // The header, the name and its terminator, in whole FILE_RENAME_INFOs.
    const std::size_t bytes =
        offsetof(FILE_RENAME_INFO, FileName) + sizeof(wchar_t) * (name.size() + 1);
    const std::size_t count = (bytes + sizeof(FILE_RENAME_INFO) - 1) / sizeof(FILE_RENAME_INFO);
    if (count > std::size(inPlace_)) {
      longer_.resize(count);
      info_ = longer_.data();
    }
    *info_ = {};
    info_->ReplaceIfExists = FALSE;
    info_->RootDirectory = root;
    info_->FileNameLength = static_cast<::DWORD>(sizeof(wchar_t) * name.size());
    *std::copy(name.begin(), name.end(), info_->FileName) = L'\0';
    size_ = static_cast<ULONG>(bytes);
  }

  RenameInfo(const RenameInfo&) = delete;
  RenameInfo& operator=(const RenameInfo&) = delete;

  FILE_RENAME_INFO* info() { return info_; }
  ULONG size() const { return size_; }

 private:
  // Room for the header and a name of the classic limit's length.
  static constexpr std::size_t kInPlace =
      (offsetof(FILE_RENAME_INFO, FileName) + sizeof(wchar_t) * kClassicPathSize) /
          sizeof(FILE_RENAME_INFO) +
      1;
  FILE_RENAME_INFO inPlace_[kInPlace];
  std::vector<FILE_RENAME_INFO> longer_;
  FILE_RENAME_INFO* info_ = inPlace_;
  ULONG size_ = 0;
};

// Renames the open file `file` to `to`, never over another file: a name in the folder the run
// works in relative to that folder's handle, as it was opened, any other by its full path.
RenameResult RenameOpen(HANDLE file, const char* to) {
  const char* inWork = NameInWork(to);
  const WideText name(inWork != nullptr ? inWork : "");
  HANDLE root = nullptr;
  std::wstring full;
  std::wstring_view target;
  if (inWork != nullptr) {
    if (!name.ok()) return Unaddressable(RenameResult::kFailed);
    root = gWork;
    target = name.view();
  } else {
    full = NtPathOf(to);
    if (full.empty()) return Unaddressable(RenameResult::kFailed);
    target = full;
  }
  RenameInfo info(root, target);
  IO_STATUS_BLOCK io = {};
  const NTSTATUS status =
      Native().setInformation(file, &io, info.info(), info.size(), FileRenameInformation);
  if (status >= 0) return RenameResult::kDone;
  const ::DWORD error = NativeFailed(status, Native().errorOf(status));
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
    return RenameResult::kTargetExists;
  return Failed(RenameResult::kFailed);
}

// Opened for its rename as MoveFileEx opens it, sharing everything.
RenameResult Move(const char* from, const char* to) {
  if (!MayChange(from) || !MayChange(to)) return Failed(RenameResult::kFailed);
  const HANDLE file = OpenName(from, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == INVALID_HANDLE_VALUE) return Failed(RenameResult::kFailed);
  const RenameResult moved = RenameOpen(file, to);
  const ::DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return moved;
}

}  // namespace

bool platRemove(const char* path) {
  if (!Delete(path)) return false;
  Tell(path, false);
  return true;
}

RenameResult platRenameNoReplace(const char* from, const char* to) {
  // A file renamed to its own name (in any case) is a success to the system; here, as on the
  // other hosts, the name is taken. The rename itself refuses every other existing target.
  if (platExists(to)) return RenameResult::kTargetExists;
  const RenameResult moved = Move(from, to);
  if (moved == RenameResult::kDone) {
    Tell(to, true);  // never replaces
    Tell(from, false);
  }
  return moved;
}

bool platFailedInUse() {
  return lastFailure == ERROR_SHARING_VIOLATION || lastFailure == ERROR_LOCK_VIOLATION;
}

// The system's message, in the user's language, without the full stop and line end it ends with.
const char* platLastErrorText() {
  wchar_t wide[256];
  thread_local char text[3 * 256];  // each thread's own, as its last error is
  const ::DWORD error = GetLastError();
  if (error == ERROR_SUCCESS) return "";
  ::DWORD units =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                     wide, static_cast<::DWORD>(std::size(wide)), nullptr);
  while (units > 0 && (wide[units - 1] == L'\r' || wide[units - 1] == L'\n' ||
                       wide[units - 1] == L' ' || wide[units - 1] == L'.'))
    --units;
  if (units == 0 || Utf8FromUtf16({wide, units}, text, sizeof text) < 0)
    std::snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(error));
  return text;
}

namespace {

unsigned long long Joined(::DWORD high, ::DWORD low) {
  return (static_cast<unsigned long long>(high) << 32) | low;
}

bool IdOf(HANDLE folder, FolderId& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(folder, &info) == 0) return false;
  id = {info.dwVolumeSerialNumber, Joined(info.nFileIndexHigh, info.nFileIndexLow)};
  return true;
}

// The identity of the folder `hostFolder` as its path reaches it now.
bool IdOfFolderAt(const char* hostFolder, FolderId& id) {
  const WidePath wide(hostFolder[0] == '\0' ? "." : hostFolder);
  const HANDLE folder =
      wide.ok() ? CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                : INVALID_HANDLE_VALUE;
  if (folder == INVALID_HANDLE_VALUE) return false;
  const bool known = IdOf(folder, id);
  CloseHandle(folder);
  return known;
}

bool WorkFolderStillThere() {
  FolderId now = {};
  return IdOfFolderAt(gWorkFolder, now) && platSameFolder(now, gWorkId);
}

bool StampFrom(HANDLE file, FileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) == 0) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  stamp = {info.dwVolumeSerialNumber, Joined(info.nFileIndexHigh, info.nFileIndexLow),
           static_cast<long long>(Joined(info.nFileSizeHigh, info.nFileSizeLow)),
           static_cast<long long>(
               Joined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime))};
  return true;
}

// True when the open file is marked read-only.
bool MarkedReadOnly(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(file, &info) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace

bool platStampOf(int handle, FileStamp& stamp) {
  const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
  return file != INVALID_HANDLE_VALUE && StampFrom(file, stamp);
}

StampResult platStampAt(const char* path, FileStamp& stamp) {
  const HANDLE file = OpenToLookAt(path, FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == INVALID_HANDLE_VALUE) {
    const ::DWORD error = GetLastError();
    const bool none = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return none ? StampResult::kNoFile : StampResult::kUnknown;
  }
  const bool stamped = StampFrom(file, stamp);
  CloseHandle(file);
  return stamped ? StampResult::kStamped : StampResult::kNoFile;
}

// Held with read sharing only, and with the right to delete, which a rename through the handle
// needs: others may still read the map, but not write, rename or remove it.
bool platHold(const char* path, int& handle) {
  const HANDLE held =
      OpenName(path, GENERIC_READ | DELETE, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (held == INVALID_HANDLE_VALUE) return Failed(false);
  FileStamp was, now;
  const auto open = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
  LARGE_INTEGER at = {}, none = {};
  const bool same = StampFrom(open, was) && StampFrom(held, now) && was.device == now.device &&
                    was.number == now.number && SetFilePointerEx(open, none, &at, FILE_CURRENT) &&
                    SetFilePointerEx(held, at, nullptr, FILE_BEGIN);
  const int heldHandle = same ? _open_osfhandle(reinterpret_cast<intptr_t>(held), _O_RDONLY) : -1;
  if (heldHandle == -1) {
    CloseHandle(held);
    SetLastError(ERROR_SHARING_VIOLATION);  // another file took the name meanwhile
    return Failed(false);
  }
  _close(handle);
  handle = heldHandle;
  return true;
}

// A flush takes the right to write or append, which a hold that only reads lacks and, sharing
// only reading, keeps even from this process: the file is let go for an instant and held again
// with the right to append, which only the flush uses. A file that took its name meanwhile is
// not the one that was held, and is let go. The system refuses that right to a file marked
// read-only, which no program writes while it is marked: what it holds is left to the
// system's own writeback, as a folder's entries are on this host (platFlushFolder).
bool platFlushHeld(const char* path, int& handle) {
  const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
  if (FlushFileBuffers(file) != 0) return true;
  FileStamp was, now;
  if (GetLastError() != ERROR_ACCESS_DENIED || !StampFrom(file, was)) return Failed(false);
  if (MarkedReadOnly(file)) return true;
  _close(handle);
  handle = -1;
  const HANDLE again = OpenName(path, GENERIC_READ | DELETE | FILE_APPEND_DATA, FILE_SHARE_READ,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (again == INVALID_HANDLE_VALUE) return Failed(false);
  const bool same = StampFrom(again, now) && was.device == now.device && was.number == now.number;
  handle = same ? _open_osfhandle(reinterpret_cast<intptr_t>(again), _O_RDONLY) : -1;
  if (handle == -1) {
    CloseHandle(again);
    SetLastError(ERROR_SHARING_VIOLATION);  // another file took the name meanwhile
    return Failed(false);
  }
  return FlushFileBuffers(again) != 0 || Failed(false);
}

RenameResult platRenameHeld(int handle, const char* from, const char* to) {
  if (platExists(to)) return RenameResult::kTargetExists;  // as platRenameNoReplace
  if (!MayChange(from) || !MayChange(to)) return Failed(RenameResult::kFailed);
  const RenameResult moved = RenameOpen(reinterpret_cast<HANDLE>(_get_osfhandle(handle)), to);
  if (moved != RenameResult::kDone) return moved;
  Tell(to, true);
  Tell(from, false);
  return RenameResult::kDone;
}

namespace {

void BeginWaiting();
void EndWaiting();

}  // namespace

// A mutex named after the folder's volume and number there, whatever the spelling of its path:
// the system lets go of it when the process ends. It tells no owner of a mutex, so the holder
// stays unknown. The folder the run works in is the one its handle holds.
LockResult platLockFolder(const char* hostFolder, bool wait, FolderLock& lock,
                          LockHolder* /*holder*/) {
  FolderId id = gWorkId;
  if (!IsWorkFolder(hostFolder) && !IdOfFolderAt(hostFolder, id)) return LockResult::kRefused;
  wchar_t name[64];
  std::swprintf(name, std::size(name), L"Local\\mapup6-folder-%08lx-%016llx",
                static_cast<unsigned long>(id.device), id.number);
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) return LockResult::kRefused;
  if (wait) BeginWaiting();  // a request to stop now ends the run at once
  const ::DWORD waited = WaitForSingleObject(mutex, wait ? INFINITE : 0);
  EndWaiting();
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {  // abandoned: its holder died
    lock.held = reinterpret_cast<intptr_t>(mutex);
    return LockResult::kLocked;
  }
  CloseHandle(mutex);
  return waited == WAIT_TIMEOUT ? LockResult::kBusy : LockResult::kRefused;
}

void platUnlockFolder(FolderLock& lock) {
  if (lock.held == -1) return;
  const auto mutex = reinterpret_cast<HANDLE>(static_cast<intptr_t>(lock.held));
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  lock.held = -1;
}

// MoveFileEx renames in one step: it leaves no trace.
bool platIsRenameTrace(const char*, const char*) {
  return false;
}

NameHolds platLookAtName(const char* path) {
  return platExists(path) ? NameHolds::kFileOfItsOwn : NameHolds::kNothing;
}

void platFindAnyCase(AnyCaseName* names, std::size_t count) {
  for (AnyCaseName* n = names; n != names + count; ++n)
    n->exists = ExistsAnyCase(n->path, n->found, n->size);
}

// --- The folder the run works in ----------------------------------------------------------
//
// The folder is opened once and held without the sharing of deletion: while the run works
// there, no program may rename or remove it, so its name leads to it. Every name in it is
// opened, renamed and removed relative to that handle (the native layer's RootDirectory), so
// that neither a folder above it renamed nor another put in its place is what a map's steps
// reach. Under Wine the hold binds Windows programs only; the relative calls hold for all.

namespace {

// What a folder's handle may do: list its names and reach them. A folder that may be entered
// but not listed (a drop box) is opened only to reach them.
constexpr ::DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ::DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ::DWORD kFolderFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

FolderOpened WhyNotOpened(::DWORD error) {
  if (NoSuchName(error)) return FolderOpened::kMissing;
  return error == ERROR_FILENAME_EXCED_RANGE ? FolderOpened::kTooLong : FolderOpened::kRefused;
}

// A link or a junction: a reparse point that stands for another name. Other reparse points,
// such as the placeholders of a synced folder, are the files and folders they show. Wine
// gives a link of its host's no tag.
bool IsLinkTag(::DWORD attributes, ::DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (IsReparseTagNameSurrogate(tag) || tag == 0);
}

// Takes `handle` as the folder opened when it is one: a link is refused, as the handle shows
// it (it opened the reparse point itself) or as `followed` says (it led elsewhere: Wine
// follows its host's links even so).
FolderOpened TakeFolder(HANDLE handle, bool followed, OpenFolder& folder) {
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  FolderId id = {};
  FolderOpened result = FolderOpened::kOpened;
  if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) == 0 ||
      !IdOf(handle, id))
    result = FolderOpened::kRefused;
  else if (followed || IsLinkTag(tag.FileAttributes, tag.ReparseTag))
    result = FolderOpened::kLink;
  else if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    result = FolderOpened::kNotAFolder;
  if (result != FolderOpened::kOpened) {
    CloseHandle(handle);
    return result;
  }
  folder = {reinterpret_cast<intptr_t>(handle), id};
  return FolderOpened::kOpened;
}

// The folder `path` without the separators that end it, so that a link there is opened as
// itself: a root ("C:\", "\") keeps its own, and "C:" is that drive's current folder.
std::string_view WithoutLastSeparators(std::string_view path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  while (path.size() > 1 && separator(path.back()) && !separator(path[path.size() - 2]) &&
         path[path.size() - 2] != ':')
    path.remove_suffix(1);
  return path.empty() ? "." : path;
}

// Under Wine the open follows a link of its host's: its name still shows the reparse point,
// which the handle does not.
bool NameShowsLink(const wchar_t* path, HANDLE opened) {
  const ::DWORD name = GetFileAttributesW(path);
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  return name != INVALID_FILE_ATTRIBUTES && (name & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag) != 0 &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The final path of an open file or folder, on the heap: it may be as long as a path. Empty
// when the system cannot tell.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(kClassicPathSize, L'\0');
  ::DWORD length =
      GetFinalPathNameByHandleW(handle, path.data(), static_cast<::DWORD>(path.size()), 0);
  if (length >= path.size() && length <= kWidePathSize) {  // the room it takes, terminator too
    path.resize(length);
    length = GetFinalPathNameByHandleW(handle, path.data(), length, 0);
  }
  path.resize(length < path.size() ? length : 0);
  return path;
}

// True unless `opened` is the entry `name` of `parent` itself: a link that the open followed
// leads elsewhere (Wine follows its host's links even when asked not to).
bool Followed(HANDLE parent, std::string_view name, HANDLE opened) {
  const std::wstring folder = FinalPath(parent), path = FinalPath(opened);
  wchar_t wide[kFindNameSize];
  const long units = Utf16FromUtf8(name, wide, std::size(wide));
  if (folder.empty() || path.empty() || units < 0) return false;  // nothing to compare
  const std::size_t at = path.size() - static_cast<std::size_t>(units);
  const bool sameFolder =
      path.size() > folder.size() + 1 && at == folder.size() + 1 &&
      CompareStringOrdinal(path.data(), static_cast<int>(folder.size()), folder.data(),
                           static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
  return !sameFolder || CompareStringOrdinal(path.data() + at, static_cast<int>(units), wide,
                                             static_cast<int>(units), TRUE) != CSTR_EQUAL;
}

}  // namespace

FolderOpened platOpenFolder(const char* hostFolder, OpenFolder& folder) {
  if (!HaveNativeCalls()) return FolderOpened::kRefused;  // no relative calls to work through
  const WidePath wide(WithoutLastSeparators(hostFolder));
  if (!wide.ok()) return FolderOpened::kTooLong;
  HANDLE handle = CreateFileW(wide.c_str(), kFolderAccess | SYNCHRONIZE, kFolderShare, nullptr,
                              OPEN_EXISTING, kFolderFlags, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    handle = CreateFileW(wide.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         kFolderShare, nullptr, OPEN_EXISTING, kFolderFlags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return WhyNotOpened(GetLastError());
  return TakeFolder(handle, NameShowsLink(wide.c_str(), handle), folder);
}

FolderOpened platOpenSubfolder(const OpenFolder& parent, std::string_view name,
                               OpenFolder& folder) {
  if (name.size() >= kFindNameSize) return FolderOpened::kTooLong;
  if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos)
    return FolderOpened::kMissing;
  if (!HaveNativeCalls()) return FolderOpened::kRefused;
  const auto above = reinterpret_cast<HANDLE>(static_cast<intptr_t>(parent.handle));
  HANDLE handle =
      OpenRelative(above, name, kFolderAccess, kFolderShare, OPEN_EXISTING, kFolderFlags);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    handle = OpenRelative(above, name, FILE_TRAVERSE, kFolderShare, OPEN_EXISTING, kFolderFlags);
  if (handle == INVALID_HANDLE_VALUE) return WhyNotOpened(GetLastError());
  return TakeFolder(handle, Followed(above, name, handle), folder);
}

bool platCopyFolder(const OpenFolder& folder, OpenFolder& copy) {
  HANDLE duplicate = nullptr;
  const HANDLE self = GetCurrentProcess();
  if (DuplicateHandle(self, reinterpret_cast<HANDLE>(static_cast<intptr_t>(folder.handle)), self,
                      &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0)
    return false;
  copy = {reinterpret_cast<intptr_t>(duplicate), folder.id};
  return true;
}

void platCloseFolder(OpenFolder& folder) {
  if (folder.handle == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(folder.handle)));
  folder.handle = -1;
}

void platWorkIn(std::string_view hostFolder, const OpenFolder* folder) {
  gWork = nullptr;
  if (folder == nullptr || folder->handle == -1 || hostFolder.size() >= sizeof gWorkFolder) return;
  *std::copy(hostFolder.begin(), hostFolder.end(), gWorkFolder) = '\0';
  gWorkFolderSize = hostFolder.size();
  gWork = reinterpret_cast<HANDLE>(static_cast<intptr_t>(folder->handle));
  gWorkId = folder->id;
}

// --- Folder listing --------------------------------------------------------------------------

namespace {

bool IsLink(const WIN32_FIND_DATAW& entry) {
  return IsLinkTag(entry.dwFileAttributes, entry.dwReserved0);
}

// Folders, hidden and system files are not maps; neither are links, as on the other hosts.
bool IsOrdinaryFile(const WIN32_FIND_DATAW& entry) {
  constexpr ::DWORD kNotOrdinary =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  return (entry.dwFileAttributes & kNotOrdinary) == 0 && !IsLink(entry);
}

// A folder below this one that is neither hidden nor a link or junction: not the folder
// itself (".") or its parent (".."), which the listing names too.
bool IsSubfolder(const WIN32_FIND_DATAW& entry) {
  const std::wstring_view name = entry.cFileName;
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (entry.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) == 0 && !IsLink(entry) && name != L"." &&
         name != L"..";
}

EntryKind KindOf(const WIN32_FIND_DATAW& entry) {
  if (IsOrdinaryFile(entry)) return EntryKind::kFile;
  return IsSubfolder(entry) ? EntryKind::kFolder : EntryKind::kPassedOver;
}

// `text` in capitals in UTF-8, as the file system compares names: beyond A to Z too. Null
// when it does not fit `out`.
const char* InCapitals(std::wstring_view text, char* out, std::size_t size) {
  wchar_t upper[kFindNameSize];
  const int units = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(),
                                  static_cast<int>(text.size()), upper,
                                  static_cast<int>(std::size(upper)), nullptr, nullptr, 0);
  if (units == 0 && !text.empty()) return nullptr;
  return Utf8FromUtf16({upper, static_cast<std::size_t>(units)}, out, size) < 0 ? nullptr : out;
}

// Starts the listing of `hostFolder` with its first entry. Its wide path is given back before
// any entry is taken, as the taker may reach the platform again.
HANDLE FindFirstEntry(const char* hostFolder, WIN32_FIND_DATAW& entry) {
  const WidePath wide(hostFolder, L"*");
  if (!wide.ok()) {  // no name there can be reached
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  // The standard level of detail: it holds the short names too.
  return FindFirstFileExW(wide.c_str(), FindExInfoStandard, &entry, FindExSearchNameMatch, nullptr,
                          FIND_FIRST_EX_LARGE_FETCH);
}

}  // namespace

// The entries come with their long names in UTF-8; a name that has no UTF-8 form, or no
// capitals that fit, can be matched by no pattern and is left out. A short name, which the
// system makes for a long name that is no 8.3 name, is matched as well, as the system's own
// search does.
//
// The folder the run works in is listed by its path, which its handle keeps from being renamed
// or removed; a folder above it may still be (Wine lets that be done), and the path would then
// reach another folder: that one is not listed, as a folder that cannot be read.
int platListFolder(const char* hostFolder, EntryTaker take, void* context) {
  if (IsWorkFolder(hostFolder) && !WorkFolderStillThere()) return kFindAccessDenied;
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstEntry(hostFolder, entry);
  if (find == INVALID_HANDLE_VALUE) {
    const ::DWORD error = GetLastError();
    // A file named as a folder gives ERROR_DIRECTORY or, under Wine, ERROR_INVALID_NAME.
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY || error == ERROR_INVALID_NAME)
      return kFindNoFolder;
    return error == ERROR_ACCESS_DENIED ? kFindAccessDenied : kFindOk;
  }
  int result = kFindOk;
  do {
    char name[kFindNameSize];
    char form[kFindNameSize];
    char shortForm[kFindNameSize] = "";
    const long size = Utf8FromUtf16(entry.cFileName, name, sizeof name);
    if (size < 0 || InCapitals(entry.cFileName, form, sizeof form) == nullptr) continue;
    if (InCapitals(entry.cAlternateFileName, shortForm, sizeof shortForm) == nullptr ||
        std::strcmp(shortForm, form) == 0)
      shortForm[0] = '\0';
    result =
        take(context, {{name, static_cast<std::size_t>(size)}, form, KindOf(entry), shortForm});
  } while (result == kFindOk && FindNextFileW(find, &entry) != 0);
  FindClose(find);
  return result;
}

// The match is the DOS one of platWildcardMatch on the long name in UTF-8, not the system's
// own, with letters compared in capitals as the file system does.
bool platMatchForm(std::string_view name, char* out, std::size_t size) {
  wchar_t wide[kFindNameSize];
  const long units = Utf16FromUtf8(name, wide, std::size(wide));
  return units >= 0 && InCapitals({wide, static_cast<std::size_t>(units)}, out, size) != nullptr;
}

// Each spelling of a folder keeps its own listing here: its look-ups in any case ask the
// file system, so no listing needs to follow the changes made under another spelling.
bool platFolderId(const char*, FolderId&) {
  return false;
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

// --- Start-up: the command line and the console ------------------------------------------

namespace {

// The runtime gives the arguments in the ANSI code page, where a letter outside it becomes
// "?", a wildcard. It splits the command line in UTF-16 too, by the same rules: those
// arguments are converted.
void TakeWideArguments(int& argc, char**& argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  RuntimeStartUpInfo info = {0};
  const bool split = __wgetmainargs(&count, &wide, &environment, 0, &info) == 0 && wide != nullptr;
  auto** utf8 =
      static_cast<char**>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(char*)));
  bool ok = split && utf8 != nullptr;
  for (int i = 0; ok && i < count; ++i) {
    const std::size_t units = std::wcslen(wide[i]);
    utf8[i] = static_cast<char*>(std::malloc(3 * units + 1));
    ok = utf8[i] != nullptr && Utf8FromUtf16({wide[i], units}, utf8[i], 3 * units + 1) >= 0;
    // A quoted folder typed with its last separator, "C:\My Maps\", comes as C:\My Maps": the
    // runtime reads a backslash before a quote as a quote. No name holds a quote, so one at the
    // end stands for the separator typed.
    const std::size_t size = ok ? std::strlen(utf8[i]) : 0;
    if (i > 0 && size > 0 && utf8[i][size - 1] == '"') utf8[i][size - 1] = '\\';
  }
  if (!ok) {
    std::fputs("not enough memory for the command line\n", stderr);
    std::exit(1);
  }
  argc = count;
  argv = utf8;  // kept until the process ends, as the runtime's own
}

// A console shows characters, not bytes, and the C runtime converts text for a console by a
// code page of its own. So when standard output is a console, it becomes a pipe whose UTF-8
// a thread hands on to the console as UTF-16.
struct ConsoleRelay {
  HANDLE console = nullptr;
  HANDLE pipe = nullptr;    // the end the relay reads
  HANDLE thread = nullptr;  // null while there is no relay
};
ConsoleRelay relay;

// The part of `bytes` that ends with a whole UTF-8 sequence; the rest waits for more bytes.
std::size_t WholeSequences(const char* bytes, std::size_t size) {
  std::size_t start = size;
  while (start > 0 && size - start < 3 && (bytes[start - 1] & 0xC0) == 0x80) --start;
  if (start == 0) return size;
  const auto lead = static_cast<unsigned char>(bytes[start - 1]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return size - (start - 1) < length ? start - 1 : size;
}

::DWORD WINAPI RelayToConsole(void* /*unused*/) {
  char bytes[4096];
  wchar_t units[4096];
  std::size_t held = 0;
  ::DWORD got = 0;
  while (ReadFile(relay.pipe, bytes + held, sizeof bytes - held, &got, nullptr) && got > 0) {
    const std::size_t size = held + got;
    const std::size_t whole = WholeSequences(bytes, size);
    // Bytes that are not UTF-8 show as the replacement character.
    const int count = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(whole), units,
                                          static_cast<int>(std::size(units)));
    ::DWORD written = 0;
    WriteConsoleW(relay.console, units, static_cast<::DWORD>(count), &written, nullptr);
    held = size - whole;
    std::memmove(bytes, bytes + whole, held);
  }
  return 0;
}

// Waits until the relay has shown everything written to the pipe, whose writing end is closed.
void EndConsoleRelay() {
  WaitForSingleObject(relay.thread, INFINITE);
  CloseHandle(relay.thread);
  CloseHandle(relay.pipe);
  CloseHandle(relay.console);
  relay = {};
}

void StartConsoleRelay() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  ::DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || GetConsoleMode(out, &mode) == 0) return;  // not a console
  // The relay's own handle to the console: the runtime closes its handle when the pipe takes
  // its place.
  const HANDLE self = GetCurrentProcess();
  if (DuplicateHandle(self, out, self, &relay.console, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0)
    return;
  HANDLE writeEnd = nullptr;
  if (CreatePipe(&relay.pipe, &writeEnd, nullptr, 0) != 0)
    relay.thread = CreateThread(nullptr, 0, RelayToConsole, nullptr, 0, nullptr);
  if (relay.thread == nullptr) {
    if (relay.pipe != nullptr) CloseHandle(writeEnd);
    CloseHandle(relay.pipe);
    CloseHandle(relay.console);
    relay = {};
    return;
  }
  const int handle = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_TEXT | _O_WRONLY);
  if (handle == -1) CloseHandle(writeEnd);
  const bool relayed = handle != -1 && _dup2(handle, _fileno(stdout)) == 0;
  if (handle != -1) _close(handle);
  if (!relayed) EndConsoleRelay();  // output goes to the console as before
}

void FinishConsoleRelay() {
  if (relay.thread == nullptr) return;
  std::fflush(stdout);
  _close(_fileno(stdout));
  EndConsoleRelay();
}

}  // namespace

namespace {

// The console made for a program started by a double click or a drop holds that program
// alone; one started from a command prompt, a batch file or a front end shares its console
// with them, or has none. A console that shows no window of its own is shown by a terminal,
// which stays. Looked at before the relay takes standard output's place.
bool gOwnConsoleWindow = false;

bool AloneOnItsConsoleWindow() {
  ::DWORD mode = 0;
  ::DWORD processes[2];
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0 &&
         GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0 &&
         GetConsoleProcessList(processes, 2) == 1 && IsWindowVisible(GetConsoleWindow()) != 0;
}

}  // namespace

void platStartUp(int& argc, char**& argv) {
  TakeWideArguments(argc, argv);
  gOwnConsoleWindow = AloneOnItsConsoleWindow();
  StartConsoleRelay();
  std::atexit(FinishConsoleRelay);
}

bool platOwnConsoleWindow() {
  return gOwnConsoleWindow;
}

// A key pressed during the run, to see whether it still goes on, must not close the window.
// A read cut short (Ctrl-C, the window closed) ends the wait too.
void platWaitForEnter() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(in);
  SetConsoleMode(in, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  wchar_t line[64];
  ::DWORD got = 0;
  while (ReadConsoleW(in, line, std::size(line), &got, nullptr) != 0 && got > 0 &&
         std::wmemchr(line, L'\n', got) == nullptr) {
  }
}

// Handles are the runtime's numbered files, as many as it allows at once.
std::size_t platOpenFileLimit() {
  return static_cast<std::size_t>(_getmaxstdio());
}

const char* platGetEnv(const char* name) {
  return std::getenv(name);
}

void platNoSignalOnClosedPipe() {}

void platExitNow(int code) {
  std::fflush(nullptr);
  FinishConsoleRelay();
  _exit(code);
}

namespace {

// Requests come on a thread of their own, which the system makes for each console event.
volatile LONG gRequest = 0;
volatile LONG gWaiting = 0;  // in platLockFolder's wait: end at once
std::string_view gEndLine;
// Set once the run has ended itself: the thread of a closed console holds the process until
// then, as the system ends it when that thread returns.
HANDLE gEnded = nullptr;

// The exit status of a process that Ctrl-C ends.
constexpr ::DWORD kControlCExit = 0xC000013A;

::BOOL WINAPI NoteRequest(::DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  InterlockedCompareExchange(&gRequest, static_cast<LONG>(event) + 1, 0);
  if (gWaiting != 0) {
    std::fwrite(gEndLine.data(), 1, gEndLine.size(), stdout);
    platEndInterrupted(static_cast<int>(gRequest));
  }
  if (event == CTRL_CLOSE_EVENT) WaitForSingleObject(gEnded, INFINITE);
  return TRUE;
}

void BeginWaiting() {
  InterlockedExchange(&gWaiting, 1);
  if (gRequest != 0) NoteRequest(static_cast<::DWORD>(gRequest - 1));
}

void EndWaiting() {
  InterlockedExchange(&gWaiting, 0);
}

}  // namespace

void platCatchInterrupts(std::string_view endLine) {
  gEndLine = endLine;
  gEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(NoteRequest, TRUE);
}

int platInterrupted() {
  return static_cast<int>(gRequest);
}

void platEndInterrupted(int) {
  std::fflush(nullptr);
  FinishConsoleRelay();
  if (gEnded != nullptr) SetEvent(gEnded);
  ExitProcess(kControlCExit);
}

// --- Side runs --------------------------------------------------------------------------------

namespace {

// The run's own arguments as its command line gave them, each side run's too, and in a side
// run the handle it reports on. A side run starts none of its own.
const wchar_t* gOwnArguments = L"";
HANDLE gReport = nullptr;

// A side run's lines wait in its pipe until their turn comes: 1 MiB holds those of thousands of
// maps, so that the run seldom waits for its turn to print.
constexpr ::DWORD kOutputPipeSize = 1 << 20;

// Where the program's name ends on a command line, by the C runtime's rule for it: quotes only
// group, and a space or a tab outside them ends it. What follows is split as the arguments were.
const wchar_t* AfterProgramName(const wchar_t* line) {
  bool quoted = false;
  for (; *line != L'\0'; ++line) {
    if (*line == L'"')
      quoted = !quoted;
    else if (!quoted && (*line == L' ' || *line == L'\t'))
      break;
  }
  return line;
}

// The report handle a side run was given, or null: only a pipe that no standard stream is, so
// that a wrong number can reach no file of the run's.
HANDLE ReportHandle(const char* number) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(number, &end, 10);
  if (end == number || *end != '\0' || value == 0 || value > 0xFFFFFFFFULL) return nullptr;
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
  for (const ::DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
    if (GetStdHandle(stream) == handle) return nullptr;
  return GetFileType(handle) == FILE_TYPE_PIPE ? handle : nullptr;
}

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t AsNumber(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// This very program, whatever its name on the PATH or in the folder it was started from.
std::wstring ThisProgram() {
  std::wstring path(kClassicPathSize, L'\0');
  for (;;) {
    const ::DWORD units =
        GetModuleFileNameW(nullptr, path.data(), static_cast<::DWORD>(path.size()));
    if (units == 0) return {};
    if (units < path.size()) return path.substr(0, units);
    if (path.size() >= kWidePathSize) return {};
    path.resize(kWidePathSize);
  }
}

// The C library's number for why a start failed, which the starter names; 0 when none fits.
int ErrnoOf(::DWORD error) {
  switch (error) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
      return ENOMEM;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NO_SYSTEM_RESOURCES:
      return EAGAIN;
    default:
      return 0;
  }
}

// A pipe, [0] its reading end and [1] its writing end, neither inherited by anyone yet.
bool Pipe(HANDLE ends[2], ::DWORD size) {
  return CreatePipe(&ends[0], &ends[1], nullptr, size) != 0;
}

void CloseEnd(HANDLE& end) {
  if (end != nullptr) CloseHandle(end);
  end = nullptr;
}

// The handles a side run inherits: only these, whatever else this process holds that may be
// inherited, so that no side run keeps another's pipes open.
class InheritedOnly {
 public:
  explicit InheritedOnly(const std::vector<HANDLE>& handles) : handles_(handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    room_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(room_.data());
    made_ = InitializeProcThreadAttributeList(list_, 1, 0, &size) != 0;
    ok_ = made_ &&
          UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  ~InheritedOnly() {
    if (made_) DeleteProcThreadAttributeList(list_);
  }
  InheritedOnly(const InheritedOnly&) = delete;
  InheritedOnly& operator=(const InheritedOnly&) = delete;

  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;  // the list points into it
  std::vector<char> room_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool made_ = false;
  bool ok_ = false;
};

// Starts the side run with its ends of the pipes as its standard input, output and report, and
// standard error as this run's; on this run's console, so that Ctrl-C reaches it too.
bool Spawn(SideRun& run, HANDLE input, HANDLE output, HANDLE report) {
  const std::wstring program = ThisProgram();
  if (program.empty()) return false;
  std::wstring command = L"\"" + program + L"\" ";
  for (const char* c = kSideRunArgument; *c != '\0'; ++c) command += static_cast<wchar_t>(*c);
  command += L" " + std::to_wstring(reinterpret_cast<std::uintptr_t>(report)) + gOwnArguments;
  const HANDLE self = GetCurrentProcess();
  HANDLE error = nullptr;  // the side run's copy of standard error, which it may inherit
  const HANDLE ourError = GetStdHandle(STD_ERROR_HANDLE);
  if (ourError != nullptr && ourError != INVALID_HANDLE_VALUE)
    (void)DuplicateHandle(self, ourError, self, &error, 0, TRUE, DUPLICATE_SAME_ACCESS);
  std::vector<HANDLE> inherited = {input, output, report};
  for (const HANDLE end : inherited)
    SetHandleInformation(end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  if (error != nullptr) inherited.push_back(error);
  const InheritedOnly only(inherited);
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = only.list();
  PROCESS_INFORMATION child = {};
  const bool started =
      only.ok() && CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                  EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                  &startup.StartupInfo, &child) != 0;
  const ::DWORD why = GetLastError();
  CloseEnd(error);
  if (!started) {
    SetLastError(why);
    return false;
  }
  CloseHandle(child.hThread);
  run.process = AsNumber(child.hProcess);
  return true;
}

// Reads the input to its end, which is then a request to stop. Nothing more comes after the
// queue: what would is read and let go.
::DWORD WINAPI WatchInput(void* input) {
  char unused[64];
  ::DWORD got = 0;
  while (ReadFile(input, unused, sizeof unused, &got, nullptr) != 0 && got > 0) {
  }
  NoteRequest(CTRL_BREAK_EVENT);
  return 0;
}

}  // namespace

bool platTakeSideRunArguments(int& argc, char**& argv) {
  gOwnArguments = AfterProgramName(GetCommandLineW());
  const bool side = argc >= 3 && std::strcmp(argv[1], kSideRunArgument) == 0;
  if (!side) return false;
  gReport = ReportHandle(argv[2]);
  // Its lines go on through its starter's standard output, which gives them their line ends.
  _setmode(_fileno(stdout), _O_BINARY);
  argv[2] = argv[0];
  argv += 2;
  argc -= 2;
  return true;
}

bool platStartSideRun(SideRun& run) {
  HANDLE input[2] = {}, output[2] = {}, report[2] = {};
  const bool started = Pipe(input, 0) && Pipe(output, kOutputPipeSize) && Pipe(report, 0) &&
                       Spawn(run, input[0], output[1], report[1]);
  const ::DWORD error = GetLastError();
  CloseEnd(input[0]);
  CloseEnd(output[1]);
  CloseEnd(report[1]);
  if (!started) {
    CloseEnd(input[1]);
    CloseEnd(output[0]);
    CloseEnd(report[0]);
    errno = ErrnoOf(error);
    return false;
  }
  run.input = AsNumber(input[1]);
  run.output = AsNumber(output[0]);
  run.report = AsNumber(report[0]);
  return true;
}

// A pipe whose writer has gone is at its end.
long platSideRead(std::intptr_t handle, void* buffer, std::size_t size) {
  ::DWORD got = 0;
  const auto want = static_cast<::DWORD>(std::min<std::size_t>(size, 0x40000000));
  if (ReadFile(AsHandle(handle), buffer, want, &got, nullptr) != 0) return static_cast<long>(got);
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

bool platSideWrite(std::intptr_t handle, std::string_view bytes) {
  while (!bytes.empty()) {
    ::DWORD put = 0;
    const auto want = static_cast<::DWORD>(std::min<std::size_t>(bytes.size(), 0x40000000));
    if (WriteFile(AsHandle(handle), bytes.data(), want, &put, nullptr) == 0 || put == 0)
      return false;
    bytes.remove_prefix(put);
  }
  return true;
}

void platSideClose(std::intptr_t& handle) {
  if (handle != -1) CloseHandle(AsHandle(handle));
  handle = -1;
}

// Windows has no signal to ask with: the side run takes the end of its input for the request.
void platStopSideRun(SideRun& run) {
  platSideClose(run.input);
}

int platWaitSideRun(SideRun& run) {
  platSideClose(run.input);
  platSideClose(run.output);
  platSideClose(run.report);
  const HANDLE process = AsHandle(run.process);
  ::DWORD code = 0;
  const bool waited = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
                      GetExitCodeProcess(process, &code) != 0;
  CloseHandle(process);
  run.process = -1;
  return waited ? static_cast<int>(code) : 128;
}

int platWaitSideRuns(std::intptr_t /*output*/, std::span<const std::intptr_t> /*reports*/) {
  return -1;  // the output's own read waits
}

bool platEndedByRequest(int code) {
  return static_cast<::DWORD>(code) == kControlCExit;
}

long platReadInput(void* buffer, std::size_t size) {
  return platSideRead(AsNumber(GetStdHandle(STD_INPUT_HANDLE)), buffer, size);
}

// A stop asked before the watch began, the input already at its end, is noted at once, so that
// the run begins no map after it, whenever the system runs the thread.
void platWatchInputForStop() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  ::DWORD waiting = 0;
  if (PeekNamedPipe(input, nullptr, 0, nullptr, &waiting, nullptr) == 0 &&
      GetLastError() == ERROR_BROKEN_PIPE) {
    NoteRequest(CTRL_BREAK_EVENT);
    return;
  }
  // Without the thread the run cannot be asked to stop: it goes to its end, and so does its
  // starter's wait for it.
  const HANDLE thread = CreateThread(nullptr, 0, WatchInput, input, 0, nullptr);
  if (thread != nullptr) CloseHandle(thread);
}

bool platWriteReport(std::string_view bytes) {
  std::fflush(stdout);
  _close(_fileno(stdout));  // the starter reads the lines to their end first
  return gReport != nullptr && platSideWrite(AsNumber(gReport), bytes);
}

}  // namespace mapup6
