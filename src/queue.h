// queue.h - the file queue: what each argument names, and the maps that interrupted runs left.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform.h"  // FolderId

namespace mapup6 {

/// Names that a run never takes for maps, by their extension: what the queue does with one.
struct LeftAside {
  const char* extension;  // without its dot: "MA5"
  // A temporary file of an interrupted run: its map, when missing, is queued in its place, and
  // a search that looks for those speaks for it.
  bool leftover;
  const char* said;    // its line after its name, unless a search speaks for it
  const char* reason;  // its record's
  bool quiet;          // said under -q too: it needs a look
};

/// What an argument names for a kind of run: what it looks for, and what it leaves aside.
struct QueueRules {
  const char* extension;  // given to a name without one, and to a folder's pattern: ".MAP"
  std::span<const LeftAside> aside;
};

/// A place in the file queue: its beginning, or just after a queued path.
struct QueuePlace {
  std::size_t at;      // where the next entry begins
  std::size_t folder;  // where the folder of the last path queued before it begins
};

/// One queued path: a DOS folder as typed followed, from `nameAt`, by a name as found, and the
/// folder it was found in (null when that folder could not be opened).
struct QueuedPath {
  const char* name;
  std::size_t nameAt;
  const FolderId* listed = nullptr;
};

/// A queued path with the room queueNext reads it into: a caller that keeps one for path after
/// path reuses the room, which grows only for a path longer than any before.
struct QueuedPathRoom : QueuedPath {
  QueuedPathRoom() : QueuedPath{nullptr, 0} {}
  QueuedPathRoom(const QueuedPathRoom&) = delete;  // its view points into its own room
  QueuedPathRoom& operator=(const QueuedPathRoom&) = delete;
  std::string whole;
  FolderId folder = {};
};

/// How many paths have been queued.
std::size_t queueCount();

/// Where the queue ends now: what is queued from now on comes after it.
QueuePlace queueEnd();

/// The path queued at `place`, which then moves past it, into `path`; false at the end of the
/// queue.
bool queueNext(QueuePlace& place, QueuedPathRoom& path);

/// Queues the files that one argument names, as `rules` say: their extension when it has
/// none, wildcards ok; then the maps whose temporary files an interrupted run left among them
/// (QueueLeftovers). An argument that names a folder, and no map, means the maps in it
/// (FOLDER/*.MAP). With `recursive`, its pattern is searched in every folder below its own as
/// well, in name order, depth first.
void ProcessArgument(const char* s, const QueueRules& rules, bool recursive = false);

/// Appends `folder` (DOS syntax as typed) followed by `name` (one component) to the queue, with
/// the folder the run works in (enterFolder) as the one it was found in; a path longer than a
/// path may be ends the run with "Path too long".
void InsertFilename(std::string_view folder, std::string_view name);

/// The pattern that finds the temporary files of `extension` among the files `filespec` names;
/// false when it does not fit a path buffer.
bool LeftoverPattern(const char* filespec, const char* extension, std::string& pattern);

/// A part of the queue whose paths are all of one folder, as queued: its bytes from `begin` to
/// `end`, and the folder they were found in, when known.
struct QueueSpan {
  std::size_t begin;
  std::size_t end;
  std::string_view typed;  // the folder as typed
  bool listed;             // false when the folder could not be opened
  FolderId folder;         // the folder, when listed
};

/// The queue's part of one folder that begins at `at`, which then moves past it, into `span`;
/// false at the end of the queue. Spans point into the queue, which must not grow while they
/// are used.
bool queueNextSpan(std::size_t& at, QueueSpan& span);

/// The bytes of `span`, which another run adopts (queueAdopt) to do that part of the queue.
std::string_view queueBytes(const QueueSpan& span);

/// Makes `bytes`, parts of another run's queue (queueBytes), this run's whole queue: false,
/// with the queue left empty, when they are not a queue.
bool queueAdopt(std::string_view bytes);

}  // namespace mapup6
