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

// The steps of each kind of commit, the conversion's and the restore's.
Fault FlushCommit(const MapNames& names, GroupCommit& commit) {
  if (auto* restore = std::get_if<RestoreFiles>(&commit)) return FlushBackup(*restore);
  return FlushStaged(names, std::get<StagedFile>(commit));
}

Fault PlaceCommit(const MapNames& names, GroupCommit& commit) {
  if (auto* restore = std::get_if<RestoreFiles>(&commit)) return PutBackOriginal(names, *restore);
  return PutInPlace(names, std::get<StagedFile>(commit));
}

// False when the map's new file stays beside it; a restore has made nothing before its renames.
bool DropCommit(const MapNames& names, GroupCommit& commit) {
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

}  // namespace

const char* Group::PathOf(const Staged& map) const {
  return text_ + map.specAt;
}

// Its names as StageImage had them: made again, since they fitted then.
const MapNames& Group::NamesOf(const Staged& map) {
  MakeNames(PathOf(map), map.nameAt, names_);
  return names_;
}

void Group::Empty() {
  for (std::size_t i = 0; i < count_; ++i) staged_[i].commit = {};  // a restore's name let go
  count_ = 0;
  textUsed_ = 0;
  bytes_ = 0;
}

// What settling came to: how many maps are durable, which map's line carries the fault (none
// when null), and from where on the maps were neither put in place nor faulted.
struct Group::Outcome {
  explicit Outcome(std::size_t count) : untouchedFrom(count) {}
  std::size_t durable = 0;
  std::size_t failedAt = 0;
  Fault fault = nullptr;
  std::size_t untouchedFrom;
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
Group::Outcome Group::Dropped(Outcome& out) {
  if (out.fault != nullptr) staged_[out.failedAt].own = out.fault;
  out.fault = nullptr;
  out.untouchedFrom = 0;
  return out;
}

// Under -k a map's own fault, which left it as it was, ends only that map: it keeps the fault
// for its line, and the group goes on. False for a fault that ends the settling.
bool Group::EndsOnlyItsMap(Staged& map, Fault fault, const SettlePolicy& policy) {
  if (!policy.keepGoing || fault->endsRun) return false;
  map.own = fault;
  return true;
}

// Every new file flushed first, so that the file system commits them together; then the
// renames, and one flush of the folder for all of them.
Group::Outcome Group::SettleAll(const SettlePolicy& policy) {
  const auto stopRequested = [&policy] {
    return policy.stopRequested != nullptr && policy.stopRequested();
  };
  Outcome out(count_);
  std::size_t flushed = 0;
  for (; flushed < count_; ++flushed) {
    if (stopRequested()) return Dropped(out);
    const Fault fault = FlushCommit(NamesOf(staged_[flushed]), staged_[flushed].commit);
    if (fault != nullptr && !EndsOnlyItsMap(staged_[flushed], fault, policy)) {
      out.Fail(flushed, fault);
      break;
    }
  }
  if (stopRequested()) return Dropped(out);  // whatever failed: the renames have not begun
  std::size_t placed = 0;
  std::size_t renamed = 0;
  for (; placed < flushed; ++placed) {
    if (staged_[placed].own != nullptr) continue;
    const Fault fault = PlaceCommit(NamesOf(staged_[placed]), staged_[placed].commit);
    if (fault == nullptr) {
      ++renamed;
    } else if (!EndsOnlyItsMap(staged_[placed], fault, policy)) {
      out.Fail(placed, fault);
      break;
    }
  }
  if (renamed == 0) return out;
  if (const Fault fault = FlushFolder(NamesOf(staged_[0]), staged_[0].commit)) {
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
void Group::DropFrom(std::size_t first, const GroupLines& lines) {
  for (std::size_t i = first; i < count_; ++i) {
    if (staged_[i].own != nullptr) continue;
    const MapNames& names = NamesOf(staged_[i]);
    if (!DropCommit(names, staged_[i].commit)) lines.leftBeside(PathOf(staged_[i]), names.tempname);
  }
}

bool Group::InFolderOf(const char* filespec, std::size_t nameAt) const {
  if (count_ == 0) return true;
  const Staged& first = staged_[0];
  return first.nameAt == nameAt && std::memcmp(PathOf(first), filespec, nameAt) == 0;
}

bool Group::HasRoom(const char* filespec, std::size_t nameAt, std::size_t bytes) const {
  if (count_ == 0) return true;
  if (count_ >= capacity_ || textUsed_ + std::strlen(filespec) >= kTextSize) return false;
  if (bytes > kGroupBytes - bytes_) return false;
  return InFolderOf(filespec, nameAt);
}

bool Group::Holds(std::string_view name) const {
  for (std::size_t i = 0; i < count_; ++i)
    if (platSameName(PathOf(staged_[i]) + staged_[i].nameAt, name)) return true;
  return false;
}

void Group::Add(const char* filespec, std::size_t nameAt, GroupCommit commit, std::size_t bytes) {
  const std::size_t size = std::strlen(filespec) + 1;
  std::memcpy(text_ + textUsed_, filespec, size);
  // An eighth of the files the process may open (each map holds two), so that a map and the
  // rest can still be.
  if (count_ == 0) capacity_ = std::clamp<std::size_t>(platOpenFileLimit() / 8, 1, kGroupMaps);
  if (count_ > 0) bytes_ += bytes;
  staged_[count_++] = {textUsed_, nameAt, std::move(commit), nullptr};
  textUsed_ += size;
}

bool Group::Settle(const GroupLines& lines, const SettlePolicy& policy) {
  if (count_ == 0 || settling_) return true;
  settling_ = true;
  const Outcome out = SettleAll(policy);
  for (std::size_t i = 0; i < count_; ++i) {
    if (staged_[i].own != nullptr) {
      lines.faultedToo(PathOf(staged_[i]), *staged_[i].own);
    } else if (i < out.durable) {
      lines.committed(PathOf(staged_[i]), staged_[i].commit);
    }
  }
  DropFrom(out.untouchedFrom, lines);  // not yet put in place: left as they were
  if (out.earlier != nullptr) lines.faultedToo(PathOf(staged_[out.earlierAt]), *out.earlier);
  if (out.fault != nullptr) lines.failed(PathOf(staged_[out.failedAt]));
  Empty();
  const bool settled = RaiseFault(out.fault);  // still settling: no other line may begin
  settling_ = false;
  return settled;
}

void Group::Drop(const GroupLines& lines) {
  DropFrom(0, lines);
  Empty();
}

}  // namespace mapup6
