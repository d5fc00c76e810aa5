// platform.h - every service of the operating system that the tool uses, in DOS terms.
//
// What the user types is a DOS path: an optional drive ("C:"), "\" or "/" as separators, the
// extension from the last "." of the final component. A name that a directory search finds
// is one component, whatever characters it holds. The file services take host paths, which
// platHostPath makes from the two. Handles are small integers, -1 on failure.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "types.h"

namespace mapup6 {

// --- The host's limits ----------------------------------------------------------------------

#ifdef _WIN32
// The long-path form holds 32767 UTF-16 units; in UTF-8 each takes at most 3 bytes (a pair
// of units, 4). A name holds 255 units.
inline constexpr std::size_t kPathSize = 3 * 32767 + 1;
inline constexpr std::size_t kFindNameSize = 3 * 255 + 1;
// Its file systems find a name in any case themselves.
inline constexpr bool kHostFindsAnyCase = true;
#else
inline constexpr std::size_t kPathSize = PATH_MAX;  // the terminator included
inline constexpr std::size_t kFindNameSize = NAME_MAX + 1;
// A name in another case is another name: finding it takes the folder's listing.
inline constexpr bool kHostFindsAnyCase = false;
#endif

/// The separator that joins a folder and a name where the user typed none.
#ifdef _WIN32
inline constexpr char kHostSeparator = '\\';
#else
inline constexpr char kHostSeparator = '/';
#endif

// --- DOS path syntax (pure string code, the same on every host) ---------------------------

/// The four pieces of a DOS path; each views the path it was split from.
struct PathParts {
  std::string_view drive;  // "C:" or empty
  std::string_view dir;    // up to and including the last separator, or empty
  std::string_view name;   // the final component without its extension
  std::string_view ext;    // from the last "." of the final component, or empty
};

/// Splits `path` into drive, directory, base name and extension.
PathParts platPathSplit(std::string_view path);

/// Where the final component of the DOS path `path` begins: after its drive and its last
/// separator.
std::size_t platFinalComponentAt(std::string_view path);

/// DOS file names compare without regard to the case of A to Z; "?" takes one character (a
/// whole UTF-8 sequence), "*" any run of them.
bool platWildcardMatch(std::string_view pattern, std::string_view name);
/// True when the two names are the same without regard to the case of A to Z.
bool platSameName(std::string_view a, std::string_view b);

// --- Host paths ------------------------------------------------------------------------------

enum class HostPathResult {
  kDone,
  kTooLong,      // longer than kPathSize allows
  kUnreachable,  // the host's path rules cannot name it
};

/// Makes in `out` (room `size`, terminator included) the host path of `name`, taken as one
/// component whatever it holds, in the folder `dosFolder` (DOS syntax as typed, or empty). An
/// empty `name` makes the host path of the DOS path `dosFolder` itself. `out` is unchanged
/// unless kDone.
HostPathResult platHostPath(char* out, std::size_t size, std::string_view dosFolder,
                            std::string_view name);
/// platHostPath into a string of the caller's, as long as the path: no buffer of a path's
/// full length is needed. `out` is emptied unless kDone.
HostPathResult platHostPath(std::string& out, std::string_view dosFolder, std::string_view name);

// --- Files (host paths) ----------------------------------------------------------------------

enum class OpenResult {
  kOpened,
  kNotAFile,  // a link, a folder, a pipe, a device: no map, and never waited on
  kFailed,
};

/// Opens an existing ordinary file for reading, in binary mode, without following a link
/// or waiting on a pipe or device; `handle` is set when kOpened.
OpenResult platOpenFile(const char* path, int& handle);
/// platOpenFile for callers that need no reason: the handle, or -1.
int platOpenRead(const char* path);
/// Opens a file for writing, created when missing (writable) and truncated when present. Not
/// called by the tool, which writes only new files: kept for FileSave.
int platOpenWrite(const char* path);
/// Creates a new file for writing; fails when any file of that name exists.
int platCreateNew(const char* path);
/// Holds the file that `handle` reads, opened from `path`, against other programs until it is
/// closed: on a host that locks open files (Windows) none may then write, rename or remove it,
/// while this process may still rename it through platRenameHeld; `handle` may be replaced
/// by one of the same file at the same position. Elsewhere nothing changes. False, with
/// `handle` as it was, when another program has the file open for writing or deleting
/// (platFailedInUse) or it cannot be opened so.
bool platHold(const char* path, int& handle);
/// platFlush for a file that platHold holds open as `handle`, opened from `path`: its data and
/// attributes durable, though the hold may only read. Where a flush takes the right to write
/// (Windows), the file is held again, as the same file, with the right to append, which only
/// the flush uses, and `handle` is replaced; a file marked read-only, which the system will
/// not open so, is left to the system's own writeback; one taken by another program in the
/// instant between fails, its handle then -1.
bool platFlushHeld(const char* path, int& handle);
/// Length in bytes of an open file, or -1.
long platFileLength(int handle);
/// Reads up to `size` bytes; returns the count read, short of `size` only at the file's end,
/// or -1 when a read failed, even after some bytes came.
long platRead(int handle, void* buffer, long size);
/// platRead of a file known to hold `length` more bytes: a read that comes up short right there
/// is its end, with no further read to find nothing. A file longer than that is read on.
long platReadKnownLength(int handle, void* buffer, long size, long length);
/// Writes up to `size` bytes; returns the count written, or -1.
long platWrite(int handle, const void* buffer, long size);
/// Closes a handle; returns false when the system reports that data may be lost.
bool platClose(int handle);
/// Gives the open file `handle` the permission bits of the open file `model`, and its owner
/// and group where the system allows: from the file that was read, never from a name, which
/// another program may have turned to another file meanwhile. Returns false when the
/// permission bits could not be set, unless the file system keeps none of its own to set (it
/// refuses every change of them).
bool platCopyMode(int model, int handle);
/// Gives the open file `handle` the read-only mark of the open file `model`, where the host
/// keeps one apart from the permission bits (Windows): last, once the file is complete and
/// flushed, as a file so marked can no longer be opened for writing. False when it could not
/// be given.
bool platCopyReadOnly(int model, int handle);
/// Makes the data and attributes of the open file durable on its device. A file system that
/// offers no such flush counts as done; false when the device reports a failure.
bool platFlush(int handle);
/// Starts writing the open file's data to its device without waiting for it, so that a
/// flush later has less to wait for; a hint only, which some hosts do without.
void platStartWriteback(int handle);
/// Makes the entries of the folder that holds `path` (names created, renamed, removed)
/// durable on its device; false when the device reports a failure.
bool platFlushFolder(const char* path);
/// Gives the open file `handle` the extended attributes of the open file `model` (ACLs and
/// security labels among them) that the process may read and set; best effort, as for the
/// owner.
void platCopyAttributes(int model, int handle);
/// True when a directory entry of that name exists, whatever it is.
bool platExists(const char* path);
/// True when `path` names a folder, or a link to one: a folder the user names is taken as
/// named.
bool platIsFolder(const char* path);

/// A name to look for without regard to case: its path, room for its path as stored (`size`
/// bytes, as many as `path` needs) and the answer.
struct AnyCaseName {
  const char* path;
  char* found;
  std::size_t size;
  bool exists;
};
/// Looks for names of one folder, in one pass over it: each one `exists` when an entry whose
/// name is the final component of its `path` without regard to the case of A to Z exists, as
/// the search finds names on every host, and its `found` then holds that path with the name
/// as stored.
void platFindAnyCase(AnyCaseName* names, std::size_t count);
/// Deletes a file; returns false on failure.
bool platRemove(const char* path);

/// Told of every name that the file services above make or remove in a folder: the host
/// path, where its name begins, and whether the name was made (else removed).
using NameObserver = void (*)(const char* path, std::size_t nameAt, bool made);
/// Makes `observer` the one told of names made and removed; null tells none.
void platObserveNames(NameObserver observer);

enum class RenameResult { kDone, kTargetExists, kFailed };

/// Renames `from` to `to`, but never replaces an existing `to`.
RenameResult platRenameNoReplace(const char* from, const char* to);
/// platRenameNoReplace for a file that platHold holds open as `handle`, under `from`.
RenameResult platRenameHeld(int handle, const char* from, const char* to);
/// True when `trace` is what a platRenameNoReplace between `trace` and `file`, cut short by
/// a kill or a power cut, may leave on a file system without a never-replacing rename: a
/// second name of `file` itself, or the empty placeholder of its new name. Removing it loses
/// no byte. Never on hosts whose rename is one step.
bool platIsRenameTrace(const char* trace, const char* file);
/// What a name holds, as far as such traces go.
enum class NameHolds {
  kNothing,
  kMayBeRenameTrace,  // a second name of a file, or an empty one
  kFileOfItsOwn,      // no trace of any file: no other file needs looking for
};
NameHolds platLookAtName(const char* path);

/// Which file a name or a handle leads to, and the marks its last change left: a file that
/// another program saved, replaced or rewrote in the meantime no longer has the same stamp.
struct FileStamp {
  unsigned long long device;  // the file's identity: its device (volume) and number there
  unsigned long long number;
  long long size;
  long long modified;  // the last write to its bytes, in the host's units
};
/// Fills `stamp` for the open file `handle`; false when the host cannot tell.
bool platStampOf(int handle, FileStamp& stamp);
/// platOpenFile that takes the file's stamp as it opens it, in the same look. With `holds`,
/// what the name holds as platLookAtName tells it, from that look too: set unless kFailed.
OpenResult platOpenStamped(const char* path, int& handle, FileStamp& stamp,
                           NameHolds* holds = nullptr);
enum class StampResult {
  kStamped,  // `stamp` is the file's
  kNoFile,   // no ordinary file has that name
  kUnknown,  // the name could not be looked at
};
/// Fills `stamp` for the ordinary file `path`, never following a link.
StampResult platStampAt(const char* path, FileStamp& stamp);

/// True when the last open, create, rename or remove that failed did so because another
/// program has the file open (a host that locks open files: Windows).
bool platFailedInUse();
/// The system's reason for the call of this thread that failed last, as a short text
/// ("Input/output error"), valid until the next call of it; empty when the system gives none.
/// Asked at once, before another call can change it.
const char* platLastErrorText();

// --- One run at a time in a folder ---------------------------------------------------------

/// A lock of a folder that the system drops when the process ends, however it ends: no stale
/// lock, and no file of its own in the user's folder.
struct FolderLock {
  long long held = -1;  // the host's handle of the lock, -1 when none is held
};

enum class LockResult {
  kLocked,   // `lock` holds it
  kBusy,     // another process holds it (only without waiting)
  kRefused,  // the folder's file system offers no such lock, or the folder may not be read
  kFailed,   // the folder cannot be opened again (its device failed): platLastErrorText says why
};

/// What holds a folder's lock that could not be taken, as far as the host tells.
enum class HolderKind : unsigned char {
  kUnknown,  // the host does not tell, or the holder could not be looked at
  kRun,      // a run of this program (a process of its name) that may write the folder
  kWriter,   // another program that may write the folder
  kReader,   // a process that cannot write the folder: it can change nothing there
};

/// The holder of a folder's lock: a process that may write the folder where any may; else
/// the first found.
struct LockHolder {
  HolderKind kind = HolderKind::kUnknown;
  long long process = 0;  // its process id, where known
  char program[64] = {};  // the name of its program, where known
};

/// Takes the lock of the folder `hostFolder` (a host path that ends in a separator, or empty
/// for the current folder), waiting for another process that holds it when `wait`. When it is
/// kBusy, `holder` (where given) is told what holds it.
LockResult platLockFolder(const char* hostFolder, bool wait, FolderLock& lock,
                          LockHolder* holder = nullptr);
/// Lets go of a lock that platLockFolder took; nothing when none is held.
void platUnlockFolder(FolderLock& lock);

// --- The folder the run works in ----------------------------------------------------------

/// Which folder a host path names, whatever its spelling.
struct FolderId {
  unsigned long long device;
  unsigned long long number;
};

/// True when both name the same folder.
inline bool platSameFolder(const FolderId& a, const FolderId& b) {
  return a.device == b.device && a.number == b.number;
}

/// A folder opened once. While the run works in it (platWorkIn), its listing, its lock and
/// every file service on a name in it go through this handle: a folder renamed away and
/// replaced by another, or by a link to one, after it was opened is not the one they reach.
struct OpenFolder {
  long long handle = -1;  // the host's handle, -1 when none is open
  FolderId id = {};
};

enum class FolderOpened {
  kOpened,      // `folder` holds it
  kMissing,     // nothing has that name, or a folder on its way
  kLink,        // a link (Windows: a reparse point), which is never followed
  kNotAFolder,  // something else that is no folder
  kTooLong,     // its path is longer than the host takes
  kRefused,     // the host would not open it (no access, a device that failed)
};

/// Opens the folder `hostFolder` (a host path that ends in a separator, or empty for the
/// current folder), refusing a link at its last component: the folders on its way are the
/// ones the user typed.
FolderOpened platOpenFolder(const char* hostFolder, OpenFolder& folder);
/// Opens the folder `name` (one component) of the open folder `parent`, refusing a link.
FolderOpened platOpenSubfolder(const OpenFolder& parent, std::string_view name, OpenFolder& folder);
/// Makes `copy` a handle of its own of the open folder `folder`; false when none can be had.
bool platCopyFolder(const OpenFolder& folder, OpenFolder& copy);
/// Closes a folder opened by the calls above; nothing when none is open.
void platCloseFolder(OpenFolder& folder);

/// Makes the open folder `folder` the one that the file services below reach for every host
/// path whose folder part (up to its last separator; empty for the current folder) is
/// `hostFolder`, instead of that folder's path as text; null lets the paths be taken as text
/// again. One folder at a time; `folder` stays open while it is so used.
void platWorkIn(std::string_view hostFolder, const OpenFolder* folder);

// --- Folder listing --------------------------------------------------------------------------

/// What an entry of a folder is to the directory search.
enum class EntryKind : unsigned char {
  kFile,        // an ordinary file: the search finds it
  kPassedOver,  // hidden, a link, a device, gone: never found
  kUnreadable,  // the folder does not let it be looked at: a search that meets it fails
  kFolder,      // a folder, neither hidden nor a link to one: only a search of folders finds it
};

/// One entry of a folder: its name as stored, the form in which names are matched (see
/// platMatchForm) and, where the host gives a name a second, short form of its own (Windows'
/// 8.3 names: LEVE~Z1U.MAP for Level One Final.map), the form of that name, which names match
/// too; else empty. All are valid only during the call that hands them over.
struct FolderEntry {
  std::string_view name;
  std::string_view form;
  EntryKind kind;
  std::string_view shortForm = {};
};

/// Takes one entry: kFindOk goes on, any other result ends the listing with it.
using EntryTaker = int (*)(void* context, const FolderEntry& entry);

/// Hands every entry of the folder `hostFolder` (a host path that ends in a separator, or
/// empty for the current folder) to `take`, each once. kFindOk when all were taken,
/// kFindNoFolder when there is no such folder (or it is no folder), kFindAccessDenied when the
/// folder cannot be listed or the listing broke off, else the result `take` ended it with.
int platListFolder(const char* hostFolder, EntryTaker take, void* context);

/// Makes in `out` (room `size`) the form in which the search matches `name`, a name or a
/// pattern: in capitals where the host's file systems compare names so (Windows), with A to Z
/// as capitals elsewhere. False when it has no such form that fits: it then matches nothing.
bool platMatchForm(std::string_view name, char* out, std::size_t size);
/// platMatchForm into a string of the caller's, with room for any form that fits a path.
bool platMatchForm(std::string_view name, std::string& out);

/// Fills `id` for the folder `hostFolder`, as platListFolder takes it; false when the host
/// offers no such identity or the folder cannot be looked at.
bool platFolderId(const char* hostFolder, FolderId& id);

// --- Directory search ----------------------------------------------------------------------

/// One entry found by the directory search.
struct find_t {  // NOLINT(readability-identifier-naming): the system's own name
  char name[kFindNameSize];
  void* search;  // the platform's state between calls
};

/// Results of the directory search, as DOS numbers them.
enum FindResult {
  kFindOk = 0,
  kFindNoFolder = 3,      // the folder is not there, or is no folder
  kFindAccessDenied = 5,  // the folder is there but cannot be listed
  kFindNoMemory = 8,
  kFindNoMoreFiles = 18,
};

/// Starts a search for ordinary files matching the DOS `pattern` ("*" and "?" in the final
/// component), in name order. Returns kFindOk and fills `info` with the first entry;
/// kFindNoFolder when the pattern's folder is not there.
int platFindFirst(const char* pattern, find_t* info);
/// Moves to the next entry; returns kFindOk while there is one.
int platFindNext(find_t* info);
/// Ends a search and releases its state; safe after a failed platFindFirst.
void platFindClose(find_t* info);

/// Hands entries to `take` as platListFolder does: from a folder, or from a listing kept of it.
using EntrySource = int (*)(void* source, EntryTaker take, void* context);
/// Starts a search, as platFindFirst does, among the entries that `list` hands over from
/// `source`: the ordinary files whose names match `pattern` (one component), in name order.
/// The entries handed over may be any that could match; the search keeps those that do.
int platFindAmong(std::string_view pattern, EntrySource list, void* source, find_t* info);
/// Starts a search, as platFindAmong does, for the folders among the entries that `list`
/// hands over (EntryKind::kFolder), whatever their names, in name order; an entry that cannot
/// be looked at makes it kFindAccessDenied.
int platFindFoldersAmong(EntrySource list, void* source, find_t* info);

// --- Screen, memory, process ----------------------------------------------------------------

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr std::size_t kScreenCells = std::size_t{kScreenColumns} * kScreenRows;

/// The 80 by 25 text screen, cells of character (low byte) and attribute (high byte).
WORD* platScreen();
/// Sets a BIOS video mode; does nothing on hosts without one. Not called by the tool: kept
/// for __dassert.
void platSetVideoMode(int mode);

/// Free-memory information in the layout of DPMI function 0500h.
struct DPMI_MEMINFO {  // NOLINT(readability-identifier-naming)
  ulong LargestBlockAvail;
  ulong MaxUnlockedPages;
  ulong MaxLockablePages;
  ulong LinearAddrPages;
  ulong NumUnlockedPages;
  ulong NumFreePages;
  ulong TotalPhysicalPages;
  ulong FreeLinearPages;
  ulong PageFilePages;
  ulong Reserved[3];
};

/// Fills `info` from the host; fields the host cannot supply are all ones. Not called by the
/// tool: kept for dpmiDetermineMaxRealAlloc.
void platGetMemInfo(DPMI_MEMINFO* info);

/// Readies the process for the tool, once, before anything else: `argc` and `argv` become
/// the command line in the form of the tool's names (UTF-8), and standard output on a console
/// shows UTF-8 text as its characters. Does nothing on hosts that already work so.
void platStartUp(int& argc, char**& argv);

/// True when the process was given a console window of its own (a double click, maps dropped
/// onto it) that closes with it, taking its last lines along: it is the only process on its
/// console, and reads and writes that console. Decided by platStartUp; false on hosts without
/// such windows.
bool platOwnConsoleWindow();
/// Waits until Enter is pressed on that console; keys pressed before do not count.
void platWaitForEnter();

/// How many files the process may have open at once.
std::size_t platOpenFileLimit();

/// The value of an environment variable, or null when it is not set.
const char* platGetEnv(const char* name);

/// Makes a write to a pipe whose reader has gone fail (EPIPE) instead of ending the process;
/// on Windows such a write fails already.
void platNoSignalOnClosedPipe();

/// Flushes standard output and ends the process at once, skipping exit-time routines.
[[noreturn]] void platExitNow(int code);

/// Catches the user's requests to stop the run (POSIX: SIGINT, SIGTERM, SIGHUP; Windows:
/// Ctrl-C, Ctrl-Break, the console closed), so that it stops at a safe point: a request is only
/// noted, and the system calls it meets go on. While a lock is waited for (platLockFolder),
/// when nothing of the run is unfinished, a request ends the process at once instead, after
/// `endLine` is written to standard output.
void platCatchInterrupts(std::string_view endLine);
/// The first request to stop noted so far, or 0.
int platInterrupted();
/// Ends the process as `request` ends it by default: by the same signal (POSIX), with the
/// exit code of Ctrl-C (Windows). Standard output is flushed first.
[[noreturn]] void platEndInterrupted(int request);

// --- Runs of this program beside this one -----------------------------------------------------
//
// A run with several folders to do may start this program again for some of them (side runs):
// each is a process of its own, with its own locks, listings and groups, given its part of the
// queue on its standard input; its starter reads its lines from its standard output and, once
// that has ended, what it counted from its report handle.

/// A side run as its starter holds it: its process and its handles (descriptors on POSIX,
/// handles on Windows), -1 once closed.
struct SideRun {
  std::intptr_t process = -1;  // its process id (POSIX) or handle (Windows)
  std::intptr_t input = -1;    // its standard input, written by the starter
  std::intptr_t output = -1;   // its standard output, read by the starter
  std::intptr_t report = -1;   // its report, read once its output has ended
};

/// The first argument of a side run, followed by the handle it reports on; the run's own
/// arguments come after them.
inline constexpr char kSideRunArgument[] = "--side-run";

/// Keeps the run's arguments, which a side run is started with, once kSideRunArgument and its
/// handle are taken from their front: true when they led them (this is a side run).
bool platTakeSideRunArguments(int& argc, char**& argv);

/// Starts this program as a side run with this run's own arguments; false when it cannot be
/// started (errno, or the system's last error, says why).
bool platStartSideRun(SideRun& run);
/// Reads up to `size` bytes from a handle of a side run: how many, 0 at its end, -1 on an error.
long platSideRead(std::intptr_t handle, void* buffer, std::size_t size);
/// Waits until `output`, a side run's, has bytes to read or has ended, or one of `reports`
/// (other side runs' report handles) has: -1 for `output`, else the place of that report. On
/// Windows, whose pipes cannot be waited for together, it waits for `output` alone.
int platWaitSideRuns(std::intptr_t output, std::span<const std::intptr_t> reports);
/// Writes the whole of `bytes` to a side run's input; false when it has gone.
bool platSideWrite(std::intptr_t handle, std::string_view bytes);
/// Closes a handle of a side run, if it is open.
void platSideClose(std::intptr_t& handle);
/// Asks a side run to stop at its next safe point, as a user's request to stop would: its input
/// is closed (the end a side run on Windows watches for), and on POSIX it is sent SIGTERM.
void platStopSideRun(SideRun& run);
/// Waits for a side run to end, then closes its handles: its exit code, or 128 and the signal
/// that ended it.
int platWaitSideRun(SideRun& run);
/// True when a side run's exit code (platWaitSideRun) is that of a run a request to stop ended
/// at once (platEndInterrupted).
bool platEndedByRequest(int code);

/// In a side run: reads up to `size` bytes of standard input: how many, 0 at its end, -1 on an
/// error. Once its queue is read, the input stays open until the starter asks it to stop.
long platReadInput(void* buffer, std::size_t size);
/// In a side run whose queue is read: the end of standard input, which its starter closes to ask
/// it to stop (and which comes when the starter has gone), is from now on a request to stop, as
/// a user's is. Where a signal brings the request, nothing needs watching.
void platWatchInputForStop();
/// In a side run: closes standard output, whose end its starter waits for, then writes the
/// whole of `bytes` to the report handle; false on an error.
bool platWriteReport(std::string_view bytes);

}  // namespace mapup6
