// groupedrun.h - a run whose maps are committed a group at a time (the conversion, the
// restore): each map's line begun only once the lines of the group before it are printed, an
// error's report continuing the line of its map, and the group kept to one folder.
#pragma once

#include <cstddef>
#include <string_view>

#include "commit.h"
#include "group.h"
#include "run.h"

namespace mapup6 {

/// The line of the map being done. It begins only once the lines of the maps still in the
/// group are printed: a map whose commit joins the group says nothing until it is settled.
struct Line {
  const char* filespec = nullptr;  // null once it has begun, or between maps
  bool converted = false;          // "=> NAME" follows the name
};

/// Prints the beginning of a map's line: its name, and "=> NAME" after a map that converted.
void PrintHead(const Line& line);

/// The whole line of a map of a group that is left as it was, but with its new file
/// `tempname` beside it, which could not be removed (GroupLines' leftBeside).
void PrintLeftBeside(const char* filespec, const char* tempname);

/// The whole line of a map whose step failed with `fault` (GroupLines' faultedToo): the same
/// shape as an error's own line, which `line` begins.
void PrintFaulted(const Line& line, const RaiseSite& fault);

/// The rest of the line of the map `filespec`, left as it is without an error ("why, skipping"
/// and `note`); with `said` false, only its count and record.
void PrintSkipped(const char* filespec, const char* why, const char* note = "", bool said = true);

/// The rest of the line of the map `filespec`, missing beside NAME.MU~ that an interrupted
/// conversion left and that no run may finish (no backup, or none that proves it; `backup`,
/// as stored): left alone, saying what to do.
void SayLeftoverLeftAlone(const char* filespec, const MapNames& names, const char* backup,
                          bool noBackup);

/// The rest of the line of the map `filespec`, missing beside NAME.MR~ (`setAside`, as stored)
/// that an interrupted restore left and that no run may finish (no backup, or none that proves
/// it): left alone, saying what to do.
void SaySetAsideLeftAlone(const char* filespec, const MapNames& names, const char* setAside,
                          const char* backup, bool noBackup);

/// A run whose maps' commits are settled a group at a time.
class GroupedRun : public MapRun {
 public:
  explicit GroupedRun(const GroupLines& lines) : lines_(lines) {}

  void Do(const QueuedPath& map) final;
  bool Settle() final;
  void Drop() final;

  /// Begins the current map's line after the lines of the group; false when settling the
  /// group raised an error, which is then the run's report instead of anything of this map.
  bool BeginLine();

 protected:
  /// Does the map once its names are made and its folder entered (EnterMapFolder).
  virtual void DoMap(const char* filespec, std::size_t nameAt, const FolderId* listed) = 0;
  /// What the run holds besides the group, settled into it first, or let go.
  virtual bool SettleHeld() { return true; }
  virtual void DropHeld() {}
  /// True when the maps in hand are all of the folder of `filespec`; when one has the name
  /// `name` in any case.
  virtual bool InHandInFolderOf(const char* filespec, std::size_t nameAt) const;
  virtual bool InHandHolds(std::string_view name) const;

  /// Makes the map's names and enters its folder, the group settled first when the map is of
  /// another folder or a map in hand has its name: the group is of one folder, which the run
  /// works in, holding its lock, until it is settled. False when the map goes no further: its
  /// line is printed, or an error raised.
  bool EnterMapFolder(const char* filespec, std::size_t nameAt, const FolderId* listed,
                      MapNames& names);

  Line line_;
  Group group_;  // the maps whose commits are in hand

 private:
  const GroupLines& lines_;
};

}  // namespace mapup6
