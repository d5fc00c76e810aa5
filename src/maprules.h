// maprules.h - what every kind of run takes for a map, and the names it leaves aside: backups
// and the temporary files of interrupted conversions and restores.
#pragma once

#include "queue.h"

namespace mapup6 {

/// The queue's rules for maps: ".MAP" by default; a backup left aside, and the temporary files
/// of both kinds of commit taken as leftovers, whose missing maps are queued.
extern const QueueRules kMapRules;

}  // namespace mapup6
