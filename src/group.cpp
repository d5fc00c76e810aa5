// group.cpp - commits made durable a group at a time: the device writes while later maps are
// converted, and no map waits for its flushes alone.
#include "group.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "commit.h"
#include "platform.h"
#include "restore.h"

namespace mapup6 {

namespace {

struct Staged {
  std::size_t specAt;  // where its path begins in gText
  std::size_t nameAt;  // where its name begins in its path
  GroupCommit commit;  // its new file, open until flushed, and the stamps of both; or a restore
  Fault own;           // under -k, its own fault: the map is as it was, the group goes on; also a
                       // fault that a request to stop came after, which then ends the run instead
};

Staged gStaged[kGroupMaps];
static_assert(kGroupMaps + 2 <= kFaultsKept, "each map's fault and the group's are kept at once");
std::size_t gCount = 0;
std::size_t gCapacity = 0;  // the most maps this group may hold, set by its first
std::size_t gBytes = 0;     // of the new files of the maps after its first
bool gSettling = false;

// The maps' paths one after the other, each with its terminator: a fixed block, so that a
// group never runs short of memory; one path of any length always fits.
constexpr std::size_t kTextSize = kPathSize > 65536 ? kPathSize : 65536;
char gText[kTextSize];
std::size_t gTextUsed = 0;

const char* PathOf(const Staged& map) {
  return gText + map.specAt;
}

// Its names as StageImage had them: made again, since they fitted then.
const MapNames& NamesOf(const Staged& map) {
  static MapNames names;  // static: on some hosts a path buffer is too large for the stack
  MakeNames(PathOf(map), map.nameAt, names);
  return names;
}

// The steps of each kind of commit, the conversion's and the restore's.
Fault Flush(const MapNames& names, GroupCommit& commit) {
  if (auto* restore = std::get_if<RestoreFiles>(&commit)) return FlushBackup(*restore);
  return FlushStaged(names, std::get<StagedFile>(commit));
}

Fault Place(const MapNames& names, GroupCommit& commit) {
  if (auto* restore = std::get_if<RestoreFiles>(&commit)) return PutBackOriginal(names, *restore);
  return PutInPlace(names, std::get<StagedFile>(commit));
}

// False when the map's new file stays beside it; a restore has made nothing before its renames.
bool Drop(const MapNames& names, GroupCommit& commit) {
  if (auto* restore = std::get_if<RestoreFiles>(&commit)) {
    DropRestore(*restore);
    return true;
  }
  return DropStaged(names, std::get<StagedFile>(commit));
}

Fault FlushFolder(const MapNames& names, const GroupCommit& commit) {
  return std::holds_alternative<RestoreFiles>(commit) ? FlushRestoredFolderOf(names)
                                                      : FlushFolderOf(names);
}

void Empty() {
  for (std::size_t i = 0; i < gCount; ++i) gStaged[i].commit = {};  // a restore's name let go
  gCount = 0;
  gTextUsed = 0;
  gBytes = 0;
}

// What settling came to: how many maps are durable, which map's line carries the fault (none
// when null), and from where on the maps were neither put in place nor faulted.
struct Outcome {
  std::size_t durable = 0;
  std::size_t failedAt = 0;
  Fault fault = nullptr;
  std::size_t untouchedFrom = gCount;
  Fault earlier = nullptr;  // a map's fault that the folder's came after
  std::size_t earlierAt = 0;

  void Fail(std::size_t at, Fault f) {
    failedAt = at;
    fault = f;
    untouchedFrom = at + 1;
  }
};

// A request to stop before the first rename: no map of the group is put in place. A map whose
// flush failed first keeps its fault for its line, as under -k: the request, not the fault,
// ends the run.
Outcome Dropped(Outcome& out) {
  if (out.fault != nullptr) gStaged[out.failedAt].own = out.fault;
  out.fault = nullptr;
  out.untouchedFrom = 0;
  return out;
}

// Under -k a map's own fault, which left it as it was, ends only that map: it keeps the fault
// for its line, and the group goes on. False for a fault that ends the settling.
bool EndsOnlyItsMap(Staged& map, Fault fault, const SettlePolicy& policy) {
  if (!policy.keepGoing || fault->endsRun) return false;
  map.own = fault;
  return true;
}

// Every new file flushed first, so that the file system commits them together; then the
// renames, and one flush of the folder for all of them.
Outcome Settle(const SettlePolicy& policy) {
  const auto stopRequested = [&policy] {
    return policy.stopRequested != nullptr && policy.stopRequested();
  };
  Outcome out;
  std::size_t flushed = 0;
  for (; flushed < gCount; ++flushed) {
    if (stopRequested()) return Dropped(out);
    const Fault fault = Flush(NamesOf(gStaged[flushed]), gStaged[flushed].commit);
    if (fault != nullptr && !EndsOnlyItsMap(gStaged[flushed], fault, policy)) {
      out.Fail(flushed, fault);
      break;
    }
  }
  if (stopRequested()) return Dropped(out);  // whatever failed: the renames have not begun
  std::size_t placed = 0;
  std::size_t renamed = 0;
  for (; placed < flushed; ++placed) {
    if (gStaged[placed].own != nullptr) continue;
    const Fault fault = Place(NamesOf(gStaged[placed]), gStaged[placed].commit);
    if (fault == nullptr) {
      ++renamed;
    } else if (!EndsOnlyItsMap(gStaged[placed], fault, policy)) {
      out.Fail(placed, fault);
      break;
    }
  }
  if (renamed == 0) return out;
  if (const Fault fault = FlushFolder(NamesOf(gStaged[0]), gStaged[0].commit)) {
    out.earlier = out.fault;  // a map's own fault, which its line still tells
    out.earlierAt = out.failedAt;
    out.failedAt = 0;  // none of those put in place is known to be durable
    out.fault = fault;
    return out;
  }
  out.durable = placed;
  return out;
}

// Drops the maps of the group from `first` on, each left as it was; one whose new file stays
// beside it gets its line. A map with a fault of its own was let go by its step already.
void DropFrom(std::size_t first, const GroupLines& lines) {
  for (std::size_t i = first; i < gCount; ++i) {
    if (gStaged[i].own != nullptr) continue;
    const MapNames& names = NamesOf(gStaged[i]);
    if (!Drop(names, gStaged[i].commit)) lines.leftBeside(PathOf(gStaged[i]), names.tempname);
  }
}

}  // namespace

bool groupInFolderOf(const char* filespec, std::size_t nameAt) {
  if (gCount == 0) return true;
  const Staged& first = gStaged[0];
  return first.nameAt == nameAt && std::memcmp(PathOf(first), filespec, nameAt) == 0;
}

bool groupHasRoom(const char* filespec, std::size_t nameAt, std::size_t bytes) {
  if (gCount == 0) return true;
  if (gCount >= gCapacity || gTextUsed + std::strlen(filespec) >= kTextSize) return false;
  if (bytes > kGroupBytes - gBytes) return false;
  return groupInFolderOf(filespec, nameAt);
}

bool groupHolds(std::string_view name) {
  for (std::size_t i = 0; i < gCount; ++i)
    if (platSameName(PathOf(gStaged[i]) + gStaged[i].nameAt, name)) return true;
  return false;
}

void groupAdd(const char* filespec, std::size_t nameAt, GroupCommit commit, std::size_t bytes) {
  const std::size_t size = std::strlen(filespec) + 1;
  std::memcpy(gText + gTextUsed, filespec, size);
  // An eighth of the files the process may open (each map holds two), so that a map and the
  // rest can still be.
  if (gCount == 0) gCapacity = std::clamp<std::size_t>(platOpenFileLimit() / 8, 1, kGroupMaps);
  if (gCount > 0) gBytes += bytes;
  gStaged[gCount++] = {gTextUsed, nameAt, std::move(commit), nullptr};
  gTextUsed += size;
}

bool groupSettling() {
  return gSettling;
}

bool groupSettle(const GroupLines& lines, const SettlePolicy& policy) {
  if (gCount == 0 || gSettling) return true;
  gSettling = true;
  const Outcome out = Settle(policy);
  for (std::size_t i = 0; i < gCount; ++i) {
    if (gStaged[i].own != nullptr) {
      lines.faultedToo(PathOf(gStaged[i]), *gStaged[i].own);
    } else if (i < out.durable) {
      lines.committed(PathOf(gStaged[i]), gStaged[i].commit);
    }
  }
  DropFrom(out.untouchedFrom, lines);  // not yet put in place: left as they were
  if (out.earlier != nullptr) lines.faultedToo(PathOf(gStaged[out.earlierAt]), *out.earlier);
  if (out.fault != nullptr) lines.failed(PathOf(gStaged[out.failedAt]));
  Empty();
  const bool settled = RaiseFault(out.fault);  // still settling: no other line may begin
  gSettling = false;
  return settled;
}

void groupDrop(const GroupLines& lines) {
  DropFrom(0, lines);
  Empty();
}

}  // namespace mapup6
