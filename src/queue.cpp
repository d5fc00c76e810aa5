// queue.cpp - the file queue: what each argument names, and the maps that interrupted runs left.
#include "queue.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commit.h"
#include "console.h"
#include "error.h"
#include "folderlock.h"
#include "growth.h"
#include "listing.h"
#include "misc.h"
#include "reentry.h"

namespace mapup6 {

namespace {

constexpr const char* kModuleText = kUpgradeModuleText;

constexpr RaiseSite kNoMemoryForSearch = {1000, "not enough memory for file search"};
constexpr RaiseSite kNoMemoryForQueue = {1010, "not enough memory for file queue"};

// The queue is one block of text: each path's name with its terminator, and before it, when
// the path's folder is not the one of the path queued before it, that folder as a name that
// begins with its terminator. A path costs little more than its name, however many are queued.
char* queue = nullptr;
std::size_t queueSize = 0, queueRoom = 0;
std::size_t lastFolder = 0;  // where the folder of the last path queued begins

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

// Takes the lock of the argument's folder before its search: a temporary file is taken as an
// interrupted run's only while no other run may be working beside it.
void LockFolderOf(const char* filespec, std::size_t nameAt) {
  static char folder[kPathSize];  // static: on some hosts too large for the stack
  const std::string_view typed(filespec, nameAt);
  if (platHostPath(folder, sizeof folder, typed, {}) == HostPathResult::kDone)
    lockFolder(folder, typed);
}

// True when the leftover search for `filespec` (QueueLeftovers) speaks for the temporary file
// `name`: it searches only folders that could be listed.
bool LeftoverSpokenFor(const char* filespec, const char* name, bool listed) {
  static char pattern[kPathSize];  // static: on some hosts too large for the stack
  return listed && LeftoverPattern(filespec, pattern) &&
         platWildcardMatch(pattern + platFinalComponentAt(pattern), name);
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
  MAPUP6_NOT_REENTERED();           // a raise runs the error's prelude and handler
  if (!CopyPath(filespec, s)) QuitMessage("Path too long: %s\n", s);
  if (!AddExtension(filespec, ".MAP")) QuitMessage("Path too long: %s.MAP\n", s);
  const std::size_t nameAt = platFinalComponentAt(filespec);
  LockFolderOf(filespec, nameAt);

  find_t fileinfo;
  const int found = listFindFirst(filespec, &fileinfo);
  if (found == kFindOk) {
    do QueueFound(filespec, nameAt, fileinfo.name, true);
    while (platFindNext(&fileinfo) == kFindOk);
  }
  platFindClose(&fileinfo);
  if (found == kFindNoMemory) {
    std::printf("%s ", filespec);  // an error line begins with what it concerns
    RaiseSiteError(kNoMemoryForSearch);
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
  QueueLeftovers(filespec, nameAt);
}

void InsertFilename(std::string_view folder, std::string_view name) {
  const auto folderLength = static_cast<int>(folder.size());
  const auto nameLength = static_cast<int>(name.size());
  if (folder.size() + name.size() >= kPathSize)  // queueNext gives it back as a path
    QuitMessage("Path too long: %.*s%.*s\n", folderLength, folder.data(), nameLength, name.data());
  const bool newFolder = queueSize == 0 || FolderAt(lastFolder) != folder;
  const std::size_t size = name.size() + 1 + (newFolder ? folder.size() + 2 : 0);
  if (!Grow(queue, queueRoom, queueSize + size)) {
    std::printf("%.*s%.*s ", folderLength, folder.data(), nameLength, name.data());
    RaiseSiteError(kNoMemoryForQueue);
    return;
  }
  if (newFolder) {
    lastFolder = queueSize;
    Put(folder, true);
  }
  Put(name, false);
}

QueuePlace queueEnd() {
  return {queueSize, lastFolder};
}

bool queueNext(QueuePlace& place, QueuedPath& path) {
  static char whole[kPathSize];  // static: on some hosts too large for the stack
  if (place.at >= queueSize) return false;
  if (queue[place.at] == '\0') {  // a name is never empty: this is a folder
    place.folder = place.at;
    place.at += FolderAt(place.folder).size() + 2;
  }
  const std::string_view folder = FolderAt(place.folder), name(queue + place.at);
  char* end = std::copy(folder.begin(), folder.end(), whole);  // InsertFilename made sure it fits
  *std::copy(name.begin(), name.end(), end) = '\0';
  place.at += name.size() + 1;
  path = {whole, folder.size()};
  return true;
}

bool LeftoverPattern(const char* filespec, char (&pattern)[kPathSize]) {
  return CopyPath(pattern, filespec) && ChangeExtension(pattern, kTemporaryExtension);
}

void QueueLeftovers(const char* filespec, std::size_t nameAt) {
  // Static: on some hosts a path buffer is too large for the stack.
  static char pattern[kPathSize], map[kPathSize], host[kPathSize], found[kPathSize];
  MAPUP6_NOT_REENTERED();  // a raise runs the error's prelude and handler
  if (!LeftoverPattern(filespec, pattern)) return;
  const std::string_view folder(filespec, nameAt);
  // The map's extension is the one the argument gave; with wildcards in it, no name is sure.
  const std::string_view extension = platPathSplit(filespec).ext;
  const bool knownName = !HasWildcards(extension);
  find_t fileinfo;
  if (listFindFirst(pattern, &fileinfo) == kFindOk) {
    do {
      // The found name is one component: its extension is its own, whatever it holds.
      const bool named =
          std::snprintf(map, sizeof map, "%.*s%s", static_cast<int>(nameAt), filespec,
                        fileinfo.name) < static_cast<int>(sizeof map) &&
          ChangeNameExtension(map, nameAt, extension.data()) &&
          platHostPath(host, sizeof host, folder, map + nameAt) == HostPathResult::kDone;
      if (knownName && named && !listExistsAnyCase(host, nameAt, found, sizeof found)) {
        InsertFilename(folder, map + nameAt);
      } else {
        std::printf("%.*s%s left by an interrupted run\n", static_cast<int>(nameAt), filespec,
                    fileinfo.name);
      }
    } while (platFindNext(&fileinfo) == kFindOk);
  }
  platFindClose(&fileinfo);
}

}  // namespace mapup6
