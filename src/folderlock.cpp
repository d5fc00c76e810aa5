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
bool gMissing = false;    // no folder has its name
bool gLockAsked = false;  // its lock was taken, or tried: it was entered with `lock`
FolderLock gLock;

// The line `text` about the folder, or its record `kind`.
void Say(const char* text, const char* kind, std::string_view typed) {
  if (typed.empty()) typed = ".";
  conSay(text, static_cast<int>(typed.size()), typed.data());
  conRecord({kind, typed});
  conFlush();  // seen while the run waits
}

// A folder the run does not work in, said and counted as a failure: the user named it, or maps
// were found in it, and nothing of it is done. `why` is what it is; `reason`: the system's,
// or empty.
Entered Skipped(std::string_view typed, std::string_view why, std::string_view reason = {}) {
  if (typed.empty()) typed = ".";
  char said[128];
  std::snprintf(said, sizeof said, " %.*s", static_cast<int>(why.size()), why.data());
  tallyUnreached(typed, {}, said, why, reason);
  conFlush();
  return Entered::kSkipped;
}

// The record `kind` of the folder and what holds it (its program, its process), then the line
// printed before it is seen.
void RecordHolder(const char* kind, std::string_view typed, const LockHolder& holder) {
  char process[24];
  std::snprintf(process, sizeof process, "%lld", holder.process);
  conRecord({kind, typed, holder.program, process});
  conFlush();  // seen while the run waits
}

// Says what holds the folder and whether the run waits for it: not for a process that cannot
// write the folder, which can change nothing there and so cannot stand in the run's way.
bool WaitsFor(const LockHolder& holder, std::string_view typed) {
  const std::string_view named = typed.empty() ? "." : typed;
  const int size = static_cast<int>(named.size());
  switch (holder.kind) {
    case HolderKind::kReader:
      conSay("%.*s is held by %s (process %lld), which cannot write it: going on without waiting\n",
             size, named.data(), holder.program, holder.process);
      RecordHolder("not-waiting", named, holder);
      return false;
    case HolderKind::kWriter:
      conSay("waiting for %s (process %lld), which holds %.*s\n", holder.program, holder.process,
             size, named.data());
      RecordHolder("waiting-for", named, holder);
      return true;
    case HolderKind::kRun:
    case HolderKind::kUnknown:
      break;
  }
  Say("waiting for another mapup6 run in %.*s\n", "waiting", typed);
  return true;
}

// The folder could not be opened: its device's reason is told, and nothing more of it.
Entered Unopened(std::string_view typed) {
  char reason[256];  // kept apart: the line's own calls may change the system's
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
      // A file of its name: no folder to work in, as for one that is not there.
      if (listed != nullptr) return Skipped(typed, "vanished while it was searched");
      gMissing = true;
      return Entered::kWorking;
    case FolderOpened::kRefused:
      return Unopened(typed);
    case FolderOpened::kMissing:
      // Maps were found in it: it went after its search.
      if (listed != nullptr) return Skipped(typed, "vanished while it was searched");
      gMissing = true;  // nothing to lock, and what looks for it finds nothing
      return Entered::kWorking;
    case FolderOpened::kTooLong:
      gMissing = true;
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
  gLockAsked = false;
  return true;
}

// Locks the folder opened; one whose lock fails for its device is skipped as one that cannot be
// opened, with no word of its lock.
Entered Lock(std::string_view typed) {
  gLockAsked = true;
  LockHolder holder;
  LockResult result = platLockFolder(gFolder, false, gLock, &holder);
  if (result == LockResult::kBusy) {
    if (!WaitsFor(holder, typed)) return Entered::kWorking;
    result = platLockFolder(gFolder, true, gLock);
    listForget();
  }
  if (result == LockResult::kFailed) {
    const Entered skipped = Unopened(typed);
    platWorkIn({}, nullptr);
    platCloseFolder(gOpen);
    return skipped;
  }
  // A folder that is not there has no lock to speak of: its search says what became of it.
  if (result != LockResult::kLocked && platIsFolder(gFolder[0] == '\0' ? "." : gFolder))
    Say("%.*s cannot be locked against other mapup6 runs: going on without its lock\n", "unlocked",
        typed);
  return Entered::kWorking;
}

}  // namespace

Entered enterFolder(std::string_view hostFolder, std::string_view typed, const FolderId* listed,
                    bool lock) {
  if (gHasFolder && hostFolder == gFolder) {
    // Entered for a look without its lock, and now taken in hand.
    if (gEntered == Entered::kWorking && lock && !gLockAsked && !gMissing) gEntered = Lock(typed);
    return gEntered;
  }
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
