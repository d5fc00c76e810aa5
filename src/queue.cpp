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
#include "listing.h"
#include "misc.h"
#include "reentry.h"
#include "tally.h"

namespace mapup6 {

FNODE head = {&head, 0, {'\0'}};

namespace {

constexpr const char* kModuleText = kUpgradeModuleText;

constexpr RaiseSite kNoMemoryForSearch = {1000, "not enough memory for file search", kEndsRun};
constexpr RaiseSite kNoMemoryForQueue = {1010, "not enough memory for file queue", kEndsRun};

FNODE* tail = &head;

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
    tallySkipped();
    return;
  }
  if (HasNameExtension(name, 0, kTemporaryExtension)) {
    if (!LeftoverSpokenFor(filespec, name, listed)) {
      std::printf("%.*s%s temporary file of an interrupted run, skipping\n", folderLength, filespec,
                  name);
      tallySkipped();
    }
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
    tallyNotFound();
  }
  QueueLeftovers(filespec, nameAt);
}

void InsertFilename(std::string_view folder, std::string_view name) {
  const std::size_t size = folder.size() + name.size() + 1;
  auto* node = static_cast<FNODE*>(std::malloc(offsetof(FNODE, name) + size));
  if (node == nullptr) {
    std::printf("%.*s%.*s ", static_cast<int>(folder.size()), folder.data(),
                static_cast<int>(name.size()), name.data());
    RaiseSiteError(kNoMemoryForQueue);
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
