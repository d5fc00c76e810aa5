// run.h - the loop every kind of run goes through: each queued map in turn, its line, a map's
// own error under -k, the requests to stop, and what is in hand at the end.
#pragma once

#include "error.h"
#include "queue.h"

namespace mapup6 {

/// One kind of run (the conversion, the check, the restore): what it does with a queued map,
/// and with what it holds between maps.
class MapRun {
 public:
  MapRun() = default;
  virtual ~MapRun() = default;
  MapRun(const MapRun&) = delete;
  MapRun& operator=(const MapRun&) = delete;

  /// Does one queued map: prints its line, or keeps it in hand until Settle prints it. A map's
  /// own error is raised; under -k or -n the loop goes on past it.
  virtual void Do(const QueuedPath& map) = 0;
  /// Settles the maps in hand, their lines printed; false after a raised error.
  virtual bool Settle() { return true; }
  /// Lets the maps in hand go, each left as it was, for a run that must end at once.
  virtual void Drop() {}
  /// Ends the run's work once its queue is done or an error ended it: nothing is in hand.
  virtual void Stop() {}
};

/// Runs `run` over every map queued from `after` on, in queue order: between maps it takes a
/// request to stop (the maps in hand dropped) and a lost standard output (the run ends), and
/// under -k or -n it goes on past a map's own error. The maps in hand are settled at the end,
/// unless an error ended the run. The summary is tallyEnd's.
void RunQueue(MapRun& run, QueuePlace after = {});

/// The last line of a run that a map's own error ended before maps that -k would have gone on
/// to; and of one whose folders after the error's, done beside it, had maps done whose lines
/// are printed after the error's.
inline constexpr char kStoppedLine[] =
    "stopped at this error: the maps after it were left as they were (-k goes on past such a "
    "map)";
inline constexpr char kStoppedBesideLine[] =
    "stopped at this error: the maps after it that have no line above were left as they were "
    "(-k goes on past such a map)";

/// True when `error`, raised last, ends the run before maps of its queue that -k would have
/// gone on to: a map's own error that is not at the queue's last map.
bool MapsLeftAfter(const Error& error);

/// True, and the error forgotten so that the run goes on, when the error raised last was a
/// map's own under -k or -n, reported and counted: that map is left as it was.
bool GoOnPastMapError();

}  // namespace mapup6
