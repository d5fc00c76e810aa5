// mapup6.h - the conversion run: each queued map read, converted while the one before it is
// written, committed a group at a time, and its line printed.
#pragma once

#include <cstddef>

#include "queue.h"

namespace mapup6 {

/// Converts one map file in place, keeping the original under the extension "MA5", durably.
/// Prints the file's progress line; a fatal error ends the program. `filespec` is a DOS folder
/// as typed followed, from `nameAt`, by the map's name as found, which is one component.
void ProcessFile(const char* filespec, std::size_t nameAt);

/// Converts every map queued from `after` on, in queue order, as ProcessFile does; their commits
/// are made durable a group at a time, and each map's line is printed once its commit is.
/// Stops at the first error.
void ProcessQueue(QueuePlace after = {});

}  // namespace mapup6
