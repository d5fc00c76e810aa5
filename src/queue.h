// queue.h - the file queue: what each argument names, and the maps that interrupted runs left.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform.h"  // kPathSize

namespace mapup6 {

/// One queued path; nodes are allocated with room for the whole name behind `nameAt`.
struct FNODE {
  FNODE* next;
  std::size_t nameAt;  // where the name as found begins, after the folder as typed
  char name[1];
};

/// The sentinel of the circular file queue: its `next` is the first node, or itself.
extern FNODE head;

/// Queues the files that one argument names: ".MAP" when it has no extension, wildcards ok;
/// then the maps whose temporary files an interrupted run left among them (QueueLeftovers).
/// An argument that names a folder, and no map, means the maps in it (FOLDER/*.MAP). With
/// `recursive`, its pattern is searched in every folder below its own as well, in name order,
/// depth first.
void ProcessArgument(const char* s, bool recursive = false);

/// Appends `folder` (DOS syntax as typed) followed by `name` (one component) to the queue.
void InsertFilename(std::string_view folder, std::string_view name);

/// The pattern that finds the temporary files among the files `filespec` names; false when it
/// does not fit.
bool LeftoverPattern(const char* filespec, char (&pattern)[kPathSize]);

/// Queues the map of every temporary file that an interrupted run left among the files
/// `filespec` names and whose map is missing; names the others, whose map takes care of them.
/// The folder part of `filespec` ends at `nameAt`.
void QueueLeftovers(const char* filespec, std::size_t nameAt);

}  // namespace mapup6
