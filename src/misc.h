// misc.h - small file and path helpers, a free-memory report and a pseudo-random sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform.h"  // kPathSize, the room of every path buffer
#include "types.h"

namespace mapup6 {

/// Copies `path` whole into a path buffer; false, copying nothing, when it does not fit.
bool CopyPath(char (&buffer)[kPathSize], const char* path);

/// Gives the DOS path in `cPath` (a kPathSize buffer) the extension `cNewExt` when its final
/// component has none; a path with one, even a lone ".", keeps it. Returns 0, leaving
/// `cPath` unchanged, when the result would not fit.
BOOL AddExtension(char* cPath, const char* cNewExt);

/// Replaces the extension of the DOS path `cPath` with `cNewExt` (adding one where there was
/// none; an empty `cNewExt` removes it). Returns 0, leaving `cPath` unchanged, when it would
/// not fit.
BOOL ChangeExtension(char* cPath, const char* cNewExt);

/// ChangeExtension for a path whose final component begins at `nameAt` and is one name taken
/// as it is, as the directory search found it: its extension begins at its own last ".",
/// whatever separators or drive colons it holds.
BOOL ChangeNameExtension(char* cPath, std::size_t nameAt, const char* cNewExt);

/// AddExtension, ChangeExtension and ChangeNameExtension on a path in a string of the
/// caller's: false, leaving `path` unchanged, when the result would not fit a path buffer.
bool AddExtension(std::string& path, const char* ext);
bool ChangeExtension(std::string& path, const char* ext);
bool ChangeNameExtension(std::string& path, std::size_t nameAt, const char* ext);

/// True when the final component, from `nameAt`, has the extension `ext` (no dot) in any
/// letter case.
bool HasNameExtension(const char* cPath, std::size_t nameAt, const char* ext);

/// True when `name` holds a wildcard, `*` or `?`: it is a pattern, not one name.
inline bool HasWildcards(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

/// One transfer between `buffer` and an open handle; 1 exactly when all `nBytes` moved. Not
/// called by the tool: FileLoad and FileSave move their block with it.
BOOL FileRead(int hFile, void* buffer, ulong nBytes);
BOOL FileWrite(int hFile, const void* buffer, ulong nBytes);

/// Reads the first `size` bytes of the file `fname` (a DOS path); 1 exactly when all of them
/// were there. Not called by the tool: kept as one of the module's whole-file helpers.
BOOL FileLoad(const char* fname, void* buffer, ulong size);
/// Replaces the contents of `fname` (a DOS path) with `size` bytes; 1 exactly when all were
/// written. Not called by the tool, which never writes a file in place: kept as one of the
/// module's whole-file helpers.
BOOL FileSave(const char* fname, const void* buffer, ulong size);

/// Prints the free-memory report through dprintf and returns the largest block to ask for.
/// Not called by the tool: kept as the module's report of free memory, for the debug output.
ulong dpmiDetermineMaxRealAlloc();

/// The next value of a fixed pseudo-random sequence: 2, 4, 8, ... from the start of a run,
/// which nothing starts over. Not called by the tool: kept as the module's random source.
slong RandShort();

}  // namespace mapup6
