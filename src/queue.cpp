// queue.cpp - the file queue: what each argument names, and the maps that interrupted runs left.
#include "queue.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "error.h"
#include "folderlock.h"
#include "growth.h"
#include "listing.h"
#include "misc.h"
#include "options.h"
#include "tally.h"

namespace mapup6 {

namespace {

constexpr const char* kModuleText = kUpgradeModuleText;

constexpr RaiseSite kNoMemoryForSearch = {1000, "not enough memory for file search", kEndsRun};
constexpr RaiseSite kNoMemoryForQueue = {1010, "not enough memory for file queue", kEndsRun};

// The queue is one block of text: each path's name with its terminator, and before it, when
// the path's folder is not the one of the path queued before it, that folder as a name that
// begins with its terminator, then the folder it was found in (a byte that says whether it is
// known, and its FolderId). A path costs little more than its name, however many are queued.
constexpr std::size_t kListedSize = 1 + sizeof(FolderId);
char* queue = nullptr;
std::size_t queueSize = 0, queueRoom = 0;
std::size_t queueCount_ = 0;  // the paths queued
std::size_t lastFolder = 0;   // where the folder of the last path queued begins

std::string_view FolderAt(std::size_t at) {
  return queueSize == 0 ? std::string_view{} : std::string_view{queue + at + 1};
}

// Appends `text` and its terminator, after a terminator when `asFolder`.
void Put(std::string_view text, bool asFolder) {
  if (asFolder) queue[queueSize++] = '\0';
  queueSize =
      static_cast<std::size_t>(std::copy(text.begin(), text.end(), queue + queueSize) - queue);
  queue[queueSize++] = '\0';
}

// The folder a path was found in, as the queue keeps it after the folder's name.
void PutListed(const FolderId* listed) {
  queue[queueSize] = listed != nullptr ? 1 : 0;
  if (listed != nullptr) std::memcpy(queue + queueSize + 1, listed, sizeof *listed);
  queueSize += kListedSize;
}

bool SameListed(std::size_t folderAt, const FolderId* listed) {
  const char* kept = queue + folderAt + FolderAt(folderAt).size() + 2;
  if (kept[0] == 0 || listed == nullptr) return kept[0] == 0 && listed == nullptr;
  FolderId id;
  std::memcpy(&id, kept + 1, sizeof id);
  return platSameFolder(id, *listed);
}

// Enters the argument's folder before its search, taking its lock unless only to look: a
// temporary file is taken as an interrupted run's only while no other run may be working
// beside it. False when the run must not work there.
bool EnterFolderOf(const char* filespec, std::size_t nameAt, bool lock = true) {
  const std::string_view typed(filespec, nameAt);
  std::string folder;
  return platHostPath(folder, typed, {}) != HostPathResult::kDone ||
         enterFolder(folder, typed, nullptr, lock) == Entered::kWorking;
}

// The rules of the argument being queued.
const QueueRules* gRules = nullptr;

// True when the leftover search for `filespec` (QueueLeftovers) speaks for the temporary file
// `name` of `aside`: it searches only folders that could be listed.
bool LeftoverSpokenFor(const char* filespec, const char* name, bool listed,
                       const LeftAside& aside) {
  std::string pattern;
  return listed && aside.leftover && LeftoverPattern(filespec, aside.extension, pattern) &&
         platWildcardMatch(std::string_view(pattern).substr(platFinalComponentAt(pattern)), name);
}

// What the rules leave aside of the name `name`, or null for a name to queue.
const LeftAside* AsideOf(const char* name) {
  for (const LeftAside& aside : gRules->aside)
    if (HasNameExtension(name, 0, aside.extension)) return &aside;
  return nullptr;
}

// How a folder's search came to be: the argument's own, alone or the first of its walk
// below, or the search of a folder below it.
enum class Searched { kAlone, kTreeTop, kBelow };

// The result of a search in a folder that the run does not work in, which has said so.
constexpr int kFindSkipped = -1;

// Why the walk below an argument's folder passes over a folder or a name: what its line says
// after the name, and its record's reason.
struct PassOverReason {
  const char* said;
  const char* reason;
};
constexpr PassOverReason kCannotBeRead = {" cannot be read", "cannot be read"};
constexpr PassOverReason kVanished = {" vanished while it was searched",
                                      "vanished while it was searched"};
constexpr PassOverReason kTooLongHere = {": path too long for this host",
                                         "path too long for this host"};
constexpr PassOverReason kChanged = {" changed while it was searched",
                                     "changed while it was searched"};

// Passes over the folder or map `name` in the folder `folder` (as typed), which the walk cannot
// search or queue: its line, which a run that goes on past errors repeats at its end, and its
// record. It counts as failed, and the walk goes on with the rest.
void PassOver(std::string_view folder, std::string_view name, const PassOverReason& why) {
  tallyUnreached(folder, name, why.said, why.reason);
}

// Queues `name`, found in the folder of `filespec` (`listed`) or given in full, unless the
// rules leave it aside (a backup, a temporary file): those are never maps to convert. Below an
// argument's folder, a name whose path would be too long is passed over; elsewhere it ends the run.
void QueueFound(const char* filespec, std::size_t nameAt, const char* name, bool listed,
                Searched searched) {
  const auto folderLength = static_cast<int>(nameAt);
  if (nameAt + std::strlen(name) >= kPathSize) {
    if (searched != Searched::kBelow)
      QuitMessage("Path too long: %.*s%s\n", folderLength, filespec, name);
    PassOver({filespec, nameAt}, name, kTooLongHere);
    return;
  }
  const LeftAside* aside = AsideOf(name);
  if (aside == nullptr) {
    InsertFilename({filespec, nameAt}, name);
    return;
  }
  if (LeftoverSpokenFor(filespec, name, listed, *aside)) return;
  // What a run leaves needs no look: under -q, which prints what does, it has no line.
  if (aside->quiet || !gOptions.quiet)
    conSay("%.*s%s%s\n", folderLength, filespec, name, aside->said);
  tallySkipped({filespec, nameAt}, name, aside->reason);
}

// Ends the run: the folder of `path`, as typed up to `end`, cannot be listed.
[[noreturn]] void FolderUnreadable(const char* path, std::size_t end) {
  if (end == 0) QuitMessage("Folder cannot be read: .\n");
  QuitMessage("Folder cannot be read: %.*s\n", static_cast<int>(end), path);
}

// Raises the search's want of memory, its line begun with what it concerns; false.
bool NoMemoryForSearch(std::string_view concerns) {
  conSay("%.*s ", static_cast<int>(concerns.size()), concerns.data());
  return RaiseSiteError(kNoMemoryForSearch);
}

// True when a search's result `found` is that it found something.
bool FoundAny(int found) {
  return found != kFindNoMoreFiles && found != kFindNoFolder && found != kFindSkipped;
}

// Names the argument `filespec` not found, its folder (as typed up to `nameAt`) not there.
void NoSuchFolder(const char* filespec, std::size_t nameAt) {
  std::size_t end = nameAt;  // the folder without its last separator, unless that is all
  if (end > 1 && (filespec[end - 1] == '/' || filespec[end - 1] == '\\') &&
      filespec[end - 2] != ':')
    --end;
  if (end == 0)
    conSay("%s not found: no such folder .\n", filespec);
  else
    conSay("%s not found: no such folder %.*s\n", filespec, static_cast<int>(end), filespec);
  tallyNotFound(filespec);
}

// True when a name of the host path `path`, whose name begins at `nameAt`, is there in any case.
bool ExistsAnyCase(const std::string& path, std::size_t nameAt) {
  StoredName found(path.c_str());
  return listExistsAnyCase(found, nameAt);
}

// Queues the map of every temporary file of the extension `leftover` that an interrupted run left
// among the files `filespec` names and whose map is missing; names the others, whose map takes care
// of them. The folder part of `filespec` ends at `nameAt`.
void QueueLeftovers(const char* filespec, std::size_t nameAt, const char* leftover) {
  std::string pattern;
  if (!LeftoverPattern(filespec, leftover, pattern)) return;
  const std::string_view folder(filespec, nameAt);
  // The map's extension is the one the argument gave; with wildcards in it, no name is sure.
  const std::string_view extension = platPathSplit(filespec).ext;
  const bool knownName = !HasWildcards(extension);
  find_t fileinfo;
  std::string map, host;
  if (listFindFirst(pattern.c_str(), &fileinfo) == kFindOk) {
    do {
      // The found name is one component: its extension is its own, whatever it holds.
      map.assign(folder).append(fileinfo.name);
      const bool named = map.size() < kPathSize &&
                         ChangeNameExtension(map, nameAt, extension.data()) &&
                         platHostPath(host, folder, map.c_str() + nameAt) == HostPathResult::kDone;
      if (knownName && named && !ExistsAnyCase(host, nameAt)) {
        InsertFilename(folder, std::string_view(map).substr(nameAt));
      } else {
        conSay("%.*s%s left by an interrupted run\n", static_cast<int>(nameAt), filespec,
               fileinfo.name);
        conRecordOf("leftover", folder, fileinfo.name);
      }
    } while (platFindNext(&fileinfo) == kFindOk);
  }
  platFindClose(&fileinfo);
}

// Queues what the search for `filespec` finds in its folder, whose part ends at `nameAt`, and
// the leftovers there; returns what the search found (FoundAny). Only an argument's own search
// names itself not found, and only there may a name be given in full in a folder that cannot
// be listed; the walk names a folder below that it cannot search. A folder of which maps are
// queued keeps its listing for their conversion. A folder the run must not work in (said so)
// is kFindSkipped. A file named without a wildcard that nothing stands for fails the run at
// its end; under -r an argument is the search of a tree, which may find nothing, as a pattern.
int QueueSearch(const char* filespec, std::size_t nameAt, Searched searched) {
  if (!EnterFolderOf(filespec, nameAt)) return kFindSkipped;
  const std::size_t queued = queueCount();
  find_t fileinfo;
  const int found = listFindFirst(filespec, &fileinfo);
  if (found == kFindOk) {
    do QueueFound(filespec, nameAt, fileinfo.name, true, searched);
    while (platFindNext(&fileinfo) == kFindOk);
  }
  platFindClose(&fileinfo);
  if (found == kFindNoMemory) {
    tallyBegun(filespec);
    NoMemoryForSearch(filespec);
  } else if (found == kFindAccessDenied && searched != Searched::kBelow) {
    // A folder that can be entered but not listed still opens a name given in full.
    if (HasWildcards(filespec + nameAt)) FolderUnreadable(filespec, nameAt);
    QueueFound(filespec, nameAt, filespec + nameAt, false, searched);
  } else if (found == kFindNoFolder && searched == Searched::kAlone) {
    NoSuchFolder(filespec, nameAt);
  } else if (found == kFindNoMoreFiles && searched == Searched::kAlone) {
    conSay("%s not found\n", filespec);
    tallyNotFound(filespec);
  }
  for (const LeftAside& aside : gRules->aside)
    if (aside.leftover) QueueLeftovers(filespec, nameAt, aside.extension);
  if (queueCount() != queued)
    listKeep({filespec, nameAt});
  else if (!FoundAny(found) && searched == Searched::kAlone && !HasWildcards(filespec + nameAt))
    tallyNamedNotFound();
  return found;
}

// --- Folders ---------------------------------------------------------------------------------

// True when the search for the DOS path `filespec` finds a name; in a folder that cannot be
// listed, when the name given in full is there.
bool Finds(const char* filespec) {
  find_t info;
  const int found = listFindFirst(filespec, &info);
  platFindClose(&info);
  if (found != kFindAccessDenied) return FoundAny(found);
  const std::size_t nameAt = platFinalComponentAt(filespec);
  std::string host;
  return platHostPath(host, {filespec, nameAt}, filespec + nameAt) != HostPathResult::kDone ||
         platExists(host.c_str());
}

// True when the argument `s`, whose name with the default extension is `filespec`, names a
// folder, and neither its search nor its leftover search finds a name: every name that
// converts as a file still does.
bool NamesFolder(const char* s, const char* filespec) {
  if (HasWildcards(s) || Finds(filespec)) return false;
  std::string pattern, host;
  for (const LeftAside& aside : gRules->aside)
    if (aside.leftover && LeftoverPattern(filespec, aside.extension, pattern) &&
        Finds(pattern.c_str()))
      return false;
  return platHostPath(host, s, {}) == HostPathResult::kDone && platIsFolder(host.c_str());
}

// The separator that joins the folders below: the last one typed, else the host's own.
char SeparatorOf(std::string_view typed) {
  const std::string_view dir = platPathSplit(typed).dir;
  return dir.empty() ? kHostSeparator : dir.back();
}

// Makes `filespec` the pattern of the maps in the folder `s`; false when it does not fit a
// path buffer. A folder typed with its separator (or a drive alone, its current folder) takes
// none more.
bool FolderPattern(std::string& filespec, const char* s) {
  const std::string_view typed(s);
  filespec.assign(typed);
  if (platFinalComponentAt(typed) != typed.size()) filespec += SeparatorOf(typed);
  filespec.append("*").append(gRules->extension);
  return filespec.size() < kPathSize;
}

// One folder of the walk below an argument's folder: the subfolders still to search in it, and
// the folder itself, from whose handle they are opened.
struct Level {
  find_t subfolders;      // its name the next one to search, while `next` is kFindOk
  int next;               // the result of the search's last step
  std::size_t folderEnd;  // where the folder's part of the walk's path ends
  OpenFolder folder;      // no handle when the folder could not be opened
};
Level* levels = nullptr;  // by depth; kept from argument to argument
std::size_t levelRoom = 0;

void CloseLevel(Level& level) {
  platFindClose(&level.subfolders);
  platCloseFolder(level.folder);
}

// Opens the level `depth` for the folder `path` (as typed, up to `end`): kFindOk, or what
// keeps its subfolders from being told: kFindNoFolder, kFindAccessDenied, or kFindNoMemory
// with an error raised.
int OpenLevel(std::size_t depth, const char* path, std::size_t end) {
  if (!Grow(levels, levelRoom, depth + 1)) {
    NoMemoryForSearch({path, end});
    return kFindNoMemory;
  }
  Level& level = levels[depth];
  level.folderEnd = end;
  level.folder = {};
  level.next = listFindFirstFolder({path, end}, &level.subfolders);
  // The folder searched last is the one the run works in, just searched.
  if (level.next == kFindOk || level.next == kFindNoMoreFiles) {
    if (!copyEnteredFolder(level.folder)) level.folder = {};
    return kFindOk;
  }
  platFindClose(&level.subfolders);
  if (level.next == kFindNoMemory) NoMemoryForSearch({path, end});
  return level.next;
}

// Makes `path` the pattern in the subfolder `name` of the folder that ends at `folderEnd`;
// where the folder part now ends, or 0 when the subfolder is skipped, with its line: a name
// that DOS syntax would read as more than one folder cannot be named, and a path longer than
// the host's cannot be searched.
std::size_t EnterSubfolder(std::string& path, std::size_t folderEnd, const char* name,
                           char separator, std::string_view pattern) {
  path.resize(folderEnd);
  path.append(name).append(1, separator).append(pattern);
  const std::size_t end = folderEnd + std::strlen(name) + 1;
  const std::string_view folder(path.data(), folderEnd);
  HostPathResult named = HostPathResult::kTooLong;
  if (std::string host; path.size() < kPathSize)
    named = platFinalComponentAt({path.data(), end - 1}) == folderEnd
                ? platHostPath(host, folder, name)
                : HostPathResult::kUnreachable;
  if (named == HostPathResult::kDone) return end;
  if (named == HostPathResult::kTooLong) {
    PassOver(folder, name, kTooLongHere);
    return 0;
  }
  conSay("%.*s%s cannot be named on this host, skipping\n", static_cast<int>(folderEnd),
         folder.data(), name);
  conRecordOf("skipped", folder, name, "cannot be named on this host");
  return 0;
}

// Enters the folder below that `path` holds up to `end` (its name from `parentEnd` on), opened
// from its parent's handle `parent` and never through a link: a folder on its way swapped for
// a link or another folder since its parent was listed is not followed. False, with its line,
// when the run must not work there: without its parent's handle, it is not reached at all.
bool EnterBelow(const OpenFolder& parent, const char* path, std::size_t parentEnd,
                std::size_t end) {
  const std::string_view typed(path, end), name(path + parentEnd, end - 1 - parentEnd);
  std::string host;
  if (platHostPath(host, typed, {}) != HostPathResult::kDone) return true;
  if (parent.handle < 0) {
    PassOver({path, parentEnd}, name, kCannotBeRead);
    return false;
  }
  OpenFolder folder;
  const PassOverReason* why = nullptr;
  switch (platOpenSubfolder(parent, name, folder)) {
    case FolderOpened::kOpened:
      return enterOpenedFolder(host, typed, folder) == Entered::kWorking;
    case FolderOpened::kMissing:
    case FolderOpened::kNotAFolder:
      why = &kVanished;
      break;
    case FolderOpened::kLink:
      why = &kChanged;  // a folder when its parent was listed
      break;
    case FolderOpened::kTooLong:
      why = &kTooLongHere;
      break;
    case FolderOpened::kRefused:
      why = &kCannotBeRead;
      break;
  }
  PassOver({path, parentEnd}, name, *why);
  return false;
}

// Searches the folder below that `path` holds up to `end` (its name from `parentEnd` on) and
// opens its level: kFindOk, or kFindNoMemory, or what made the walk pass it over with its
// line. Its listing is dropped then, unless its maps were queued: the level keeps its
// subfolders' names.
int SearchBelow(std::size_t depth, const char* path, std::size_t parentEnd, std::size_t end,
                bool& found) {
  if (!EnterBelow(levels[depth - 1].folder, path, parentEnd, end)) return kFindSkipped;
  int searched = QueueSearch(path, end, Searched::kBelow);
  if (errWasRaised()) return kFindNoMemory;
  if (searched == kFindSkipped) return searched;  // said so: nothing below it is walked
  if (searched != kFindNoFolder && searched != kFindAccessDenied) {
    found = FoundAny(searched) || found;
    searched = OpenLevel(depth, path, end);
  }
  if (searched == kFindNoFolder || searched == kFindAccessDenied)
    PassOver({path, parentEnd}, {path + parentEnd, end - 1 - parentEnd},
             searched == kFindNoFolder ? kVanished : kCannotBeRead);
  listDrop({path, end});
  return searched;
}

// Searches the pattern of `filespec` (its folder part up to `nameAt`) in every folder below
// that folder, in name order, depth first: each folder's own names, then its subfolders'.
// Links to folders are never followed. A folder below that cannot be read, or is gone, is
// passed over; the argument's own folder that cannot be read ends the run. False when no
// search found anything.
bool QueueSubfolders(const char* filespec, std::size_t nameAt) {
  // The walk's path: the folder searched, then the pattern, made again for each folder.
  std::string path(filespec, nameAt);
  const std::string_view pattern(filespec + nameAt);
  const char separator = SeparatorOf({filespec, nameAt});
  bool found = false;
  const int top = OpenLevel(0, filespec, nameAt);
  if (top == kFindAccessDenied) FolderUnreadable(filespec, nameAt);
  std::size_t depth = top == kFindOk ? 1 : 0;
  while (depth > 0) {
    Level& level = levels[depth - 1];
    if (level.next != kFindOk) {
      CloseLevel(level);
      --depth;
      continue;
    }
    const std::size_t parentEnd = level.folderEnd;
    const std::size_t end =
        EnterSubfolder(path, parentEnd, level.subfolders.name, separator, pattern);
    level.next = platFindNext(&level.subfolders);
    if (end == 0) continue;
    const int searched = SearchBelow(depth, path.c_str(), parentEnd, end, found);
    if (searched == kFindNoMemory) break;
    if (searched == kFindOk) ++depth;
  }
  while (depth > 0) CloseLevel(levels[--depth]);  // after an error
  return found;
}

}  // namespace

void ProcessArgument(const char* s, const QueueRules& rules, bool recursive) {
  gRules = &rules;
  std::string typed(s);
  if (typed.size() >= kPathSize) QuitMessage("Path too long: %s\n", s);
  if (!AddExtension(typed, rules.extension))
    QuitMessage("Path too long: %s%s\n", s, rules.extension);
  // Before the look for its name, without the lock: runs over sibling folders look beside
  // them at once, and only the search of maps there takes the folder's lock (QueueSearch).
  if (!EnterFolderOf(typed.c_str(), platFinalComponentAt(typed), false)) return;
  if (NamesFolder(s, typed.c_str()) && !FolderPattern(typed, s))
    QuitMessage("Path too long: %s\n", s);
  const char* filespec = typed.c_str();
  const std::size_t nameAt = platFinalComponentAt(typed);
  if (!recursive) {
    QueueSearch(filespec, nameAt, Searched::kAlone);
    return;
  }
  const int found = QueueSearch(filespec, nameAt, Searched::kTreeTop);
  if (errWasRaised() || found == kFindSkipped) return;  // said so: nothing below it is walked
  if (found == kFindNoFolder) {
    NoSuchFolder(filespec, nameAt);
    return;
  }
  if (!QueueSubfolders(filespec, nameAt) && !FoundAny(found)) {
    conSay("%s not found\n", filespec);
    tallyNotFound(filespec);
  }
}

void InsertFilename(std::string_view folder, std::string_view name) {
  const auto folderLength = static_cast<int>(folder.size());
  const auto nameLength = static_cast<int>(name.size());
  if (folder.size() + name.size() >= kPathSize)  // queueNext gives it back as a path
    QuitMessage("Path too long: %.*s%.*s\n", folderLength, folder.data(), nameLength, name.data());
  const FolderId* listed = enteredFolder();
  const bool newFolder =
      queueSize == 0 || FolderAt(lastFolder) != folder || !SameListed(lastFolder, listed);
  const std::size_t size = name.size() + 1 + (newFolder ? folder.size() + 2 + kListedSize : 0);
  if (!Grow(queue, queueRoom, queueSize + size)) {
    conSay("%.*s%.*s ", folderLength, folder.data(), nameLength, name.data());
    RaiseSiteError(kNoMemoryForQueue);
    return;
  }
  if (newFolder) {
    lastFolder = queueSize;
    Put(folder, true);
    PutListed(listed);
  }
  Put(name, false);
  ++queueCount_;
}

std::size_t queueCount() {
  return queueCount_;
}

QueuePlace queueEnd() {
  return {queueSize, lastFolder};
}

bool queueNext(QueuePlace& place, QueuedPathRoom& path) {
  if (place.at >= queueSize) return false;
  if (queue[place.at] == '\0') {  // a name is never empty: this is a folder
    place.folder = place.at;
    place.at += FolderAt(place.folder).size() + 2 + kListedSize;
  }
  const std::string_view folder = FolderAt(place.folder), name(queue + place.at);
  path.whole.assign(folder).append(name);
  place.at += name.size() + 1;
  const char* kept = queue + place.folder + folder.size() + 2;
  if (kept[0] != 0) std::memcpy(&path.folder, kept + 1, sizeof path.folder);
  path.name = path.whole.c_str();
  path.nameAt = folder.size();
  path.listed = kept[0] != 0 ? &path.folder : nullptr;
  return true;
}

bool LeftoverPattern(const char* filespec, const char* extension, std::string& pattern) {
  pattern.assign(filespec);
  return pattern.size() < kPathSize && ChangeExtension(pattern, extension);
}

bool queueNextSpan(std::size_t& at, QueueSpan& span) {
  if (at >= queueSize) return false;
  const std::size_t begin = at;
  const std::string_view folder = FolderAt(begin);
  const char* kept = queue + begin + folder.size() + 2;
  at = begin + folder.size() + 2 + kListedSize;
  while (at < queueSize && queue[at] != '\0') at += std::strlen(queue + at) + 1;
  span = {begin, at, folder, kept[0] != 0, {}};
  if (span.listed) std::memcpy(&span.folder, kept + 1, sizeof span.folder);
  return true;
}

std::string_view queueBytes(const QueueSpan& span) {
  return {queue + span.begin, span.end - span.begin};
}

namespace {

// True when `bytes` are parts of a queue, at least one, each a folder and the names after it,
// every path of them no longer than a path may be: what queueNext can read. Counts their paths
// into `paths`.
bool IsQueue(std::string_view bytes, std::size_t& paths) {
  paths = 0;
  std::size_t folder = 0, named = 1;  // the folder's size, and how many names came after it
  for (std::size_t at = 0; at < bytes.size();) {
    const bool isFolder = bytes[at] == '\0';
    if (isFolder && named == 0) return false;
    if (isFolder) ++at;
    const std::size_t end = bytes.find('\0', at);
    if (end == std::string_view::npos) return false;
    if (isFolder) {
      folder = end - at;
      named = 0;
      at = end + 1;
      if (bytes.size() - at < kListedSize || static_cast<unsigned char>(bytes[at]) > 1)
        return false;
      at += kListedSize;
      continue;
    }
    if (at == 0 || folder + (end - at) >= kPathSize) return false;
    ++paths;
    ++named;
    at = end + 1;
  }
  return paths != 0 && named != 0;
}

}  // namespace

bool queueAdopt(std::string_view bytes) {
  std::size_t paths = 0;
  queueSize = queueCount_ = lastFolder = 0;
  if (!IsQueue(bytes, paths) || !Grow(queue, queueRoom, bytes.size())) return false;
  std::memcpy(queue, bytes.data(), bytes.size());
  queueSize = bytes.size();
  queueCount_ = paths;
  return true;
}

}  // namespace mapup6
