// restorerun.h - the run that puts back the originals of converted maps (--restore): each map
// that is exactly the conversion of the backup beside it gets its original back, durably, a
// group at a time.
#pragma once

#include "queue.h"

namespace mapup6 {

/// Restores every map queued from `after` on, in queue order: a map exactly the conversion of
/// its backup (or no map at all beside a whole backup) gets the backup's bytes back under its
/// own name, and the backup's name is gone; any other is left as it is, saying why. Each
/// map's line is printed once its restore is durable. The summary is tallyEnd's.
void RestoreQueue(QueuePlace after = {});

}  // namespace mapup6
