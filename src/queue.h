// queue.h - the file queue: what each argument names, and the maps that interrupted runs left.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform.h"  // kPathSize

namespace mapup6 {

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

/// How many paths have been queued.
std::size_t queueCount();

/// Where the queue ends now: what is queued from now on comes after it.
QueuePlace queueEnd();

/// The path queued at `place`, which then moves past it; false at the end of the queue.
/// The path stays as it is until the next call.
bool queueNext(QueuePlace& place, QueuedPath& path);

/// Queues the files that one argument names: ".MAP" when it has no extension, wildcards ok;
/// then the maps whose temporary files an interrupted run left among them (QueueLeftovers).
/// An argument that names a folder, and no map, means the maps in it (FOLDER/*.MAP). With
/// `recursive`, its pattern is searched in every folder below its own as well, in name order,
/// depth first.
void ProcessArgument(const char* s, bool recursive = false);

/// Appends `folder` (DOS syntax as typed) followed by `name` (one component) to the queue, with
/// the folder the run works in (enterFolder) as the one it was found in; a path longer than a
/// path may be ends the run with "Path too long".
void InsertFilename(std::string_view folder, std::string_view name);

/// The pattern that finds the temporary files among the files `filespec` names; false when it
/// does not fit.
bool LeftoverPattern(const char* filespec, char (&pattern)[kPathSize]);

/// Queues the map of every temporary file that an interrupted run left among the files
/// `filespec` names and whose map is missing; names the others, whose map takes care of them.
/// The folder part of `filespec` ends at `nameAt`.
void QueueLeftovers(const char* filespec, std::size_t nameAt);

}  // namespace mapup6
