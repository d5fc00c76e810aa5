// group.h - commits made durable a group at a time: the device writes while later maps are
// converted, and no map waits for its flushes alone.
#pragma once

#include <cstddef>
#include <string_view>
#include <variant>

#include "commit.h"
#include "error.h"
#include "restore.h"

namespace mapup6 {

/// The most maps a group holds: each keeps its new file and itself open until the group is
/// settled, so a group of at most an eighth of the files the process may open takes a quarter.
inline constexpr std::size_t kGroupMaps = 128;

/// The most bytes of new files a group holds besides its first map's, so that a line comes
/// at least every few tens of megabytes written, however large the maps are.
inline constexpr std::size_t kGroupBytes = std::size_t{32} << 20;

/// What the group settles for one map: a conversion's commit (commit.h), its new image written
/// under its temporary name by StageImage, or a restore (restore.h), its way cleared by
/// StageRestore. A group holds one kind.
using GroupCommit = std::variant<StagedFile, RestoreFiles>;

/// What the driver prints of a map of the group.
struct GroupLines {
  // The map's commit is durable: its whole line.
  void (*committed)(const char* filespec, const GroupCommit& commit);
  void (*failed)(const char* filespec);  // the beginning of its line, before its error
  // A map left as it was, but with its new file `tempname` beside it, which could not be
  // removed: its whole line.
  void (*leftBeside)(const char* filespec, const char* tempname);
  // A map whose step failed (`fault`) before the group's error, which is another's, or under -k
  // a map whose own fault the group went on past: its whole line, saying where it is left.
  void (*faultedToo)(const char* filespec, const RaiseSite& fault);
};

/// How the run settles its groups: the two things it decides that the group does not.
struct SettlePolicy {
  bool keepGoing = false;             // -k: a map's own fault ends only that map
  bool (*stopRequested)() = nullptr;  // true once a request to stop has come
};

/// The maps whose commits are in hand, all of one folder, settled together. Its blocks are
/// fixed, so that a group never runs short of memory.
class Group {
 public:
  /// True when the group is empty or holds maps of the folder of `filespec` (a DOS folder as
  /// typed, its name from `nameAt`).
  bool InFolderOf(const char* filespec, std::size_t nameAt) const;

  /// True when the map `filespec` (a DOS folder as typed, its name from `nameAt`), whose new
  /// image is `bytes` long, may join the group: there is room for it, and the group holds
  /// only maps of the same folder.
  bool HasRoom(const char* filespec, std::size_t nameAt, std::size_t bytes) const;

  /// True when a map of the group has the name `name` (one component) in any case: the same
  /// file, maybe, which must be settled before it is read again.
  bool Holds(std::string_view name) const;

  /// Adds a map whose commit is `commit`, its new file `bytes` long (none for a restore); the
  /// group has room for it.
  void Add(const char* filespec, std::size_t nameAt, GroupCommit commit, std::size_t bytes);

  /// True while Settle runs.
  bool Settling() const { return settling_; }

  /// Settles the group in queue order: flushes every new file (a restore: every backup), puts
  /// each map in place, flushes the folder, and only then prints each map's line. On a fault
  /// at a map, the maps before it are settled so and those after it dropped (left as they
  /// were), then its line begins and its error is raised. Under `keepGoing` a map's own fault
  /// (one whose site does not end the run) ends only that map, whose whole line (faultedToo)
  /// comes in its place, and the group goes on. The group is empty afterwards; false after a
  /// raised error. A request to stop noted before the renames drops the whole group, whatever
  /// failed: a faulted map's whole line (faultedToo) comes, nothing is raised, and the run ends
  /// at its next look at the request.
  bool Settle(const GroupLines& lines, const SettlePolicy& policy);

  /// Drops every map of the group, each left as it was, for a run that must end at once; a map
  /// whose new file stays beside it gets its line.
  void Drop(const GroupLines& lines);

 private:
  struct Staged {
    std::size_t specAt;  // where its path begins in text_
    std::size_t nameAt;  // where its name begins in its path
    GroupCommit commit;  // its new file, open until flushed, and the stamps of both; or a restore
    Fault own;  // under -k, its own fault: the map is as it was, the group goes on; also a fault
                // that a request to stop came after, which then ends the run instead
  };
  struct Outcome;

  const char* PathOf(const Staged& map) const;
  const MapNames& NamesOf(const Staged& map);
  void Empty();
  Outcome Dropped(Outcome& out);
  static bool EndsOnlyItsMap(Staged& map, Fault fault, const SettlePolicy& policy);
  Outcome SettleAll(const SettlePolicy& policy);
  void DropFrom(std::size_t first, const GroupLines& lines);

  static_assert(kGroupMaps + 2 <= kFaultsKept, "each map's fault and the group's are kept at once");
  // The maps' paths one after the other, each with its terminator: one of any length fits.
  static constexpr std::size_t kTextSize = kPathSize > 65536 ? kPathSize : 65536;

  Staged staged_[kGroupMaps];
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;  // the most maps this group may hold, set by its first
  std::size_t bytes_ = 0;     // of the new files of the maps after its first
  bool settling_ = false;
  char text_[kTextSize];
  std::size_t textUsed_ = 0;
  MapNames names_;  // a map's names, made again for each of its steps
};

}  // namespace mapup6
