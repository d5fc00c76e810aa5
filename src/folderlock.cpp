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

}  // namespace

void lockFolder(std::string_view hostFolder, std::string_view typed) {
  if (gHasFolder && hostFolder == gFolder) return;
  lockRelease();
  if (hostFolder.size() >= sizeof gFolder) return;  // never a folder of a map
  std::memcpy(gFolder, hostFolder.data(), hostFolder.size());
  gFolder[hostFolder.size()] = '\0';
  gHasFolder = true;
  LockHolder holder;
  LockResult result = platLockFolder(gFolder, false, gLock, &holder);
  if (result == LockResult::kBusy) {
    if (!WaitsFor(holder, typed)) return;
    result = platLockFolder(gFolder, true, gLock);
    listForget();
  }
  if (result != LockResult::kLocked)
    Say("%.*s cannot be locked against other mapup6 runs: going on without its lock\n", "unlocked",
        typed);
}

void lockRelease() {
  platUnlockFolder(gLock);
  gHasFolder = false;
}

}  // namespace mapup6
