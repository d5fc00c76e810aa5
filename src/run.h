// run.h - the loop every kind of run goes through: each queued map in turn, its line, a map's
// own error under -k, the requests to stop, and what is in hand at the end.
#pragma once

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

/// True, and the error forgotten so that the run goes on, when the error raised last was a
/// map's own under -k or -n, reported and counted: that map is left as it was.
bool GoOnPastMapError();

}  // namespace mapup6
