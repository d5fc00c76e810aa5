// mapup6.h - the map upgrade: one map file from version 5 to 6, and the queue of files.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "mapfile.h"
#include "types.h"

namespace mapup6 {

inline constexpr char kTitle[] = "Vorhal Map 6 Converter";
inline constexpr char kRightsNotice[] = "(C) 2026 the mapup6 developers, all rights reserved";

/// A whole map file image in a heap block, which later images reuse when it is large enough.
struct MapImage {
  std::unique_ptr<BYTE[]> bytes;
  slong length = 0;    // bytes of the image
  slong capacity = 0;  // bytes of the block

  /// Makes the block hold at least `size` bytes (one at least) and sets `length` to `size`.
  /// A smaller block is released first; false, with no block, when memory cannot be had.
  bool Reserve(slong size);
  /// The image's bytes.
  std::span<const BYTE> View() const { return {bytes.get(), static_cast<std::size_t>(length)}; }
};

enum class Conversion {
  kConverted,    // the tables hold the map and `out` its version-6 image
  kNotVersion5,  // wrong signature or major number: the file is to be skipped
  kRefused,      // an error was raised (and its handler returned)
};

/// Converts the version-5 image into the map tables and builds the version-6 image, closed by
/// its CRC-32 (also left in gMapCRC), into `out`, whose block is reused if large enough. Errors
/// go through _ThrowError: a short image, a map beyond the tables, a block not to be had.
Conversion ConvertImage(BYTE* image, slong length, MapImage& out);

/// Converts one map file in place, keeping the original under the extension "MA5", durably.
/// Prints the file's progress line; a fatal error ends the program. `filespec` is a DOS folder
/// as typed followed, from `nameAt`, by the map's name as found, which is one component.
void ProcessFile(const char* filespec, std::size_t nameAt);

/// One queued path; nodes are allocated with room for the whole name behind `nameAt`.
struct FNODE {
  FNODE* next;
  std::size_t nameAt;  // where the name as found begins, after the folder as typed
  char name[1];
};

/// The sentinel of the circular file queue: its `next` is the first node, or itself.
extern FNODE head;

/// Converts every queued map after `after`, in queue order, as ProcessFile does; their commits
/// are made durable a group at a time, and each map's line is printed once its commit is.
/// Stops at the first error.
void ProcessQueue(const FNODE* after = &head);

/// Prints the usage text and ends the program with exit code 0.
[[noreturn]] void ShowUsage();
/// Prints the title and the version and ends the program with exit code 0.
[[noreturn]] void ShowVersion();
/// Prints the formatted message as it is and ends the program with exit code 1.
[[noreturn]] void QuitMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Reads every argument and queues the files that each one names.
void ParseOptions();
/// Queues the files that one argument names: ".MAP" when it has no extension, wildcards ok.
void ProcessArgument(const char* s);
/// Appends `folder` (DOS syntax as typed) followed by `name` (one component) to the queue.
void InsertFilename(std::string_view folder, std::string_view name);

}  // namespace mapup6
