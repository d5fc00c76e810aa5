// listing.h - each folder read once per run, for its searches, its subfolders and its look-ups
// in any case.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform.h"

namespace mapup6 {

/// Starts a search as platFindFirst does, from the listing of the pattern's folder: taken at
/// the first search of the run that names the folder (under any spelling), then kept. A
/// search after the run has made or removed a name lists its folder afresh: a new run.
/// platFindNext and platFindClose go on and end it.
int listFindFirst(const char* pattern, find_t* info);

/// Starts a search of the subfolders of `dosFolder` (DOS syntax as typed, ending in a
/// separator, or empty for the current folder) as platFindFoldersAmong does, from the same
/// listing that listFindFirst takes of it. platFindNext and platFindClose go on and end it.
int listFindFirstFolder(std::string_view dosFolder, find_t* info);

/// platFindAnyCase for names of one folder, whose names begin at `nameAt`: from the folder's
/// listing when the run has one, as true to the run's own changes; else from the folder.
void listFindAnyCase(AnyCaseName* names, std::size_t count, std::size_t nameAt);
/// listFindAnyCase for one name.
bool listExistsAnyCase(const char* path, std::size_t nameAt, char* found, std::size_t size);

/// A path's name as stored, for a look in any case (the path must outlive it): room as long
/// as the path (a name as stored is as long as the name looked for), in place for a path of
/// usual length and in plain C allocation past it, so that no caller keeps a path buffer of its
/// own. Where memory runs out it has no room: the look then takes the path as typed only, as
/// for a name that does not fit its room.
class StoredName {
 public:
  explicit StoredName(const char* path);
  ~StoredName();
  StoredName(const StoredName&) = delete;
  StoredName& operator=(const StoredName&) = delete;

  /// The look for the name, for listFindAnyCase: its `found` is this room.
  AnyCaseName Look();
  /// The path with its name as stored, once a look found it (as typed without room).
  const char* c_str() const { return room_ != nullptr ? room_ : path_; }

 private:
  static constexpr std::size_t kInPlace = 1024;
  const char* path_;
  std::size_t size_;
  char* room_;  // inPlace_, the heap's, or null
  char inPlace_[kInPlace];
};
/// listExistsAnyCase into the room of `name`, whose name begins at `nameAt`.
bool listExistsAnyCase(StoredName& name, std::size_t nameAt);

/// Fills `id` with the folder that the run's listing of `hostFolder` (a host path, as
/// listFindFirst takes the folder of a pattern) was read from; false when the run has none.
bool listFolderId(std::string_view hostFolder, FolderId& id);
/// Keeps the listing of `dosFolder` (DOS syntax as typed, ending in a separator, or empty for
/// the current folder) for the rest of the run, if there is one: maps of it are queued, and
/// their conversion looks their names up there.
void listKeep(std::string_view dosFolder);
/// Drops the listing of `dosFolder` (as for listKeep) under every spelling, unless it is kept:
/// a walk that is done with a folder keeps no more of it. A later search reads it afresh.
void listDrop(std::string_view dosFolder);

/// Drops every listing; the next search reads its folder afresh.
void listForget();

}  // namespace mapup6
