// folderlock.h - the folder the run works in: opened once, checked, and locked, so that one run
// at a time works there and every step of its maps reaches that folder.
#pragma once

#include <string_view>

#include "platform.h"

namespace mapup6 {

/// What entering a folder came to.
enum class Entered {
  kWorking,  // the run works there: through the folder's handle, when it could be opened
  kSkipped,  // a link, not a folder, or not the folder that was listed: said once, and nothing
             // in it is read or written
};

/// Makes the folder `hostFolder` (a host path that ends in a separator, or empty for the
/// current folder), named `typed` (the folder as typed) in what it prints, the one the run
/// works in. It is opened once, a link at its last component refused, and checked to be
/// `listed` when given (the folder its maps were found in), else the folder the run's listing
/// of it was read from; every file service on a name in it then goes through its handle
/// (platWorkIn). With `lock`, it is locked too, also when it was entered last without its lock
/// (for a look that takes nothing in hand). The folder entered before is left first: a run
/// holds one at a time, so two runs never wait for each other. While another run holds the
/// folder this waits, saying so once; a folder that cannot be locked is named once, and the
/// run goes on without its lock. After a wait the run's listings are read afresh: the other
/// run changed the folder meanwhile. Entering the folder entered last does nothing more.
Entered enterFolder(std::string_view hostFolder, std::string_view typed,
                    const FolderId* listed = nullptr, bool lock = true);

/// enterFolder of a folder that the caller opened (a folder of the walk below an argument's,
/// opened from its parent's handle), whose handle it takes over.
Entered enterOpenedFolder(std::string_view hostFolder, std::string_view typed, OpenFolder& opened);

/// The folder the run works in, as it was opened; null when none could be.
const FolderId* enteredFolder();
/// A handle of its own of the folder the run works in, for a walk below it; false when the
/// folder could not be opened or no handle can be had.
bool copyEnteredFolder(OpenFolder& copy);

/// Leaves the folder entered, if any: its lock let go and its handle closed.
void leaveFolder();

}  // namespace mapup6
