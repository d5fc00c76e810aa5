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

/// True when the group is empty or holds maps of the folder of `filespec` (a DOS folder as
/// typed, its name from `nameAt`).
bool groupInFolderOf(const char* filespec, std::size_t nameAt);

/// The most bytes of new files a group holds besides its first map's, so that a line comes
/// at least every few tens of megabytes written, however large the maps are.
inline constexpr std::size_t kGroupBytes = std::size_t{32} << 20;

/// True when the map `filespec` (a DOS folder as typed, its name from `nameAt`), whose new
/// image is `bytes` long, may join the group: there is room for it, and the group holds only
/// maps of the same folder.
bool groupHasRoom(const char* filespec, std::size_t nameAt, std::size_t bytes);

/// True when a map of the group has the name `name` (one component) in any case: the same
/// file, maybe, which must be settled before it is read again.
bool groupHolds(std::string_view name);

/// What the group settles for one map: a conversion's commit (commit.h), its new image written
/// under its temporary name by StageImage, or a restore (restore.h), its way cleared by
/// StageRestore. A group holds one kind.
using GroupCommit = std::variant<StagedFile, RestoreFiles>;

/// Adds a map whose commit is `commit`, its new file `bytes` long (none for a restore); the
/// group has room for it.
void groupAdd(const char* filespec, std::size_t nameAt, GroupCommit commit, std::size_t bytes);

/// True while groupSettle runs.
bool groupSettling();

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

/// Settles the group in queue order: flushes every new file (a restore: every backup), puts
/// each map in place, flushes the folder, and only then prints each map's line. On a fault at a
/// map, the maps before it are settled so and those after it dropped (left as they were), then its
/// line begins and its error is raised. Under `keepGoing` a map's own fault (one whose site does
/// not end the run) ends only that map, whose whole line (faultedToo) comes in its place, and the
/// group goes on. The group is empty afterwards; false after a raised error. A request to stop
/// noted before the renames drops the whole group, whatever failed: a faulted map's whole line
/// (faultedToo) comes, nothing is raised, and the run ends at its next look at the request.
bool groupSettle(const GroupLines& lines, const SettlePolicy& policy);

/// Drops every map of the group, each left as it was, for a run that must end at once; a map
/// whose new file stays beside it gets its line.
void groupDrop(const GroupLines& lines);

}  // namespace mapup6
