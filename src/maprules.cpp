// maprules.cpp - what every kind of run takes for a map, and the names it leaves aside: backups
// and the temporary files of interrupted conversions and restores.
#include "maprules.h"

#include "commit.h"
#include "restore.h"

namespace mapup6 {

namespace {

// A conversion and a restore each finish what the other left: both look for both leftovers.
constexpr LeftAside kMapAside[] = {
    {kBackupExtension, false, " backup kept by an earlier run, skipping",
     "backup kept by an earlier run", false},
    {kTemporaryExtension, true, " temporary file of an interrupted run, skipping",
     "temporary file of an interrupted run", true},
    {kSetAsideExtension, true, " map set aside by an interrupted restore, skipping",
     "map set aside by an interrupted restore", true},
};

}  // namespace

const QueueRules kMapRules = {".MAP", kMapAside};

}  // namespace mapup6
