// folderlock.cpp - the folder the run works in: opened once, checked, and locked, so that one
// run at a time works there and every step of its maps reaches that folder.
#include "folderlock.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "console.h"
#include "listing.h"
#include "platform.h"
#include "tally.h"

namespace mapup6 {

namespace {

// The folder entered last, whose lock the run holds, or tried to take and could not: it is
// not entered again until the run turns to another folder.
char gFolder[kPathSize];
bool gHasFolder = false;
Entered gEntered = Entered::kWorking;
OpenFolder gOpen;
bool gMissing = false;  // no folder has its name
FolderLock gLock;

// The line `text` about the folder, or its record `kind`.
void Say(const char* text, const char* kind, std::string_view typed) {
  if (typed.empty()) typed = ".";
  conSay(text, static_cast<int>(typed.size()), typed.data());
  conRecord({kind, typed});
  conFlush();  // seen while the run waits
}

// A folder the run does not work in, said and counted as a failure: the user named it, or maps
// were found in it, and nothing of it is done. `reason`: the system's, or empty.
Entered Skipped(std::string_view typed, const char* why, std::string_view reason = {}) {
  if (typed.empty()) typed = ".";
  conSay("%.*s %s: skipped", static_cast<int>(typed.size()), typed.data(), why);
  if (!reason.empty()) conSay(" (%.*s)", static_cast<int>(reason.size()), reason.data());
  conSay("\n");
  tallyFolderFailed(typed, why, reason);
  conFlush();
  return Entered::kSkipped;
}

// The folder could not be opened: its device's reason is told, and nothing more of it.
Entered Unopened(std::string_view typed) {
  static char reason[256];  // kept apart: the line's own calls may change the system's
  std::snprintf(reason, sizeof reason, "%s", platLastErrorText());
  return Skipped(typed, "cannot be opened", reason);
}

// Checks that the folder opened is the one its maps were found in, or the one its listing
// was read from, and works in it; kSkipped when the run must not work there.
Entered Check(std::string_view typed, const FolderId* listed) {
  FolderId was = {};
  const bool known = listed != nullptr ? (was = *listed, true) : listFolderId(gFolder, was);
  if (known && !platSameFolder(was, gOpen.id)) {
    platCloseFolder(gOpen);
    return Skipped(typed, "changed while it was searched (another folder is under its name now)");
  }
  platWorkIn(gFolder, &gOpen);
  return Entered::kWorking;
}

// Opens the folder and checks it; kSkipped when the run must not work there.
Entered Open(std::string_view typed, const FolderId* listed) {
  switch (platOpenFolder(gFolder, gOpen)) {
    case FolderOpened::kOpened:
      break;
    case FolderOpened::kLink:
      return Skipped(typed, "is a link to a folder, which is never followed");
    case FolderOpened::kNotAFolder:
      return Skipped(typed, "is not a folder");
    case FolderOpened::kRefused:
      return Unopened(typed);
    case FolderOpened::kMissing:
    case FolderOpened::kTooLong:
      gMissing = true;  // nothing to lock, and what looks for it finds nothing
      return Entered::kWorking;
  }
  return Check(typed, listed);
}

// Makes `hostFolder` the folder entered last, the one before it left.
bool Turn(std::string_view hostFolder) {
  leaveFolder();
  if (hostFolder.size() >= sizeof gFolder) return false;  // never a folder of a map
  std::memcpy(gFolder, hostFolder.data(), hostFolder.size());
  gFolder[hostFolder.size()] = '\0';
  gHasFolder = true;
  gMissing = false;
  return true;
}

// Locks the folder opened; one that cannot be opened again for its lock is skipped as one
// that cannot be opened at all, with no word of its lock.
Entered Lock(std::string_view typed) {
  LockResult result = platLockFolder(gFolder, false, gLock);
  if (result == LockResult::kBusy) {
    Say("waiting for another mapup6 run in %.*s\n", "waiting", typed);
    result = platLockFolder(gFolder, true, gLock);
    listForget();
  }
  if (result == LockResult::kFailed) {
    const Entered skipped = Unopened(typed);
    platWorkIn({}, nullptr);
    platCloseFolder(gOpen);
    return skipped;
  }
  if (result != LockResult::kLocked)
    Say("%.*s cannot be locked against other mapup6 runs: going on without its lock\n", "unlocked",
        typed);
  return Entered::kWorking;
}

}  // namespace

Entered enterFolder(std::string_view hostFolder, std::string_view typed, const FolderId* listed,
                    bool lock) {
  if (gHasFolder && hostFolder == gFolder) return gEntered;
  if (!Turn(hostFolder)) return Entered::kWorking;
  gEntered = Open(typed, listed);
  if (gEntered == Entered::kWorking && lock && !gMissing) gEntered = Lock(typed);
  return gEntered;
}

Entered enterOpenedFolder(std::string_view hostFolder, std::string_view typed, OpenFolder& opened) {
  if (!Turn(hostFolder)) {
    platCloseFolder(opened);
    return Entered::kWorking;
  }
  gOpen = std::exchange(opened, {});
  gEntered = Check(typed, nullptr);
  if (gEntered == Entered::kWorking) gEntered = Lock(typed);
  return gEntered;
}

const FolderId* enteredFolder() {
  return gHasFolder && gOpen.handle >= 0 ? &gOpen.id : nullptr;
}

bool copyEnteredFolder(OpenFolder& copy) {
  return enteredFolder() != nullptr && platCopyFolder(gOpen, copy);
}

void leaveFolder() {
  platUnlockFolder(gLock);
  platWorkIn({}, nullptr);
  platCloseFolder(gOpen);
  gHasFolder = false;
}

}  // namespace mapup6
