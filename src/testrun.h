// testrun.h - the run that checks maps instead of converting them: each queued file's state,
// and whether a map is the conversion of the backup beside it. Changes nothing on disk.
#pragma once

#include "queue.h"

namespace mapup6 {

/// Checks every queued file from `after` on, in queue order, printing its line; the summary
/// and the exit code are tallyEnd's.
void TestQueue(QueuePlace after = {});

}  // namespace mapup6
