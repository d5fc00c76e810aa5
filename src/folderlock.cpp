// folderlock.cpp - one run at a time in a folder: the lock of the folder the run works in.
#include "folderlock.h"

#include <cstdio>
#include <cstring>

#include "console.h"
#include "listing.h"
#include "platform.h"

namespace mapup6 {

namespace {

// The folder whose lock the run holds, or tried to take and could not: it is not tried again
// until the run turns to another folder.
char gFolder[kPathSize];
bool gHasFolder = false;
FolderLock gLock;

// The line `text` about the folder, or its record `kind`.
void Say(const char* text, const char* kind, std::string_view typed) {
  if (typed.empty()) typed = ".";
  conSay(text, static_cast<int>(typed.size()), typed.data());
  conRecord({kind, typed});
  conFlush();  // seen while the run waits
}

}  // namespace

void lockFolder(std::string_view hostFolder, std::string_view typed) {
  if (gHasFolder && hostFolder == gFolder) return;
  lockRelease();
  if (hostFolder.size() >= sizeof gFolder) return;  // never a folder of a map
  std::memcpy(gFolder, hostFolder.data(), hostFolder.size());
  gFolder[hostFolder.size()] = '\0';
  gHasFolder = true;
  LockResult result = platLockFolder(gFolder, false, gLock);
  if (result == LockResult::kBusy) {
    Say("waiting for another mapup6 run in %.*s\n", "waiting", typed);
    result = platLockFolder(gFolder, true, gLock);
    listForget();
  }
  // A folder that is not there has no lock to speak of: its search says what became of it.
  if (result != LockResult::kLocked && platIsFolder(gFolder[0] == '\0' ? "." : gFolder))
    Say("%.*s cannot be locked against other mapup6 runs: going on without its lock\n", "unlocked",
        typed);
}

void lockRelease() {
  platUnlockFolder(gLock);
  gHasFolder = false;
}

}  // namespace mapup6
