// folderlock.h - one run at a time in a folder: the lock of the folder the run works in.
#pragma once

#include <string_view>

namespace mapup6 {

/// Holds the lock of the folder `hostFolder` (a host path that ends in a separator, or empty
/// for the current folder), named `typed` (the folder as typed) in what it prints. A lock of
/// another folder is let go first: a run holds one at a time, so two runs never wait for
/// each other. While another run holds the folder this waits, saying so once, and names the
/// holder where the host tells that it is another program; a holder that cannot write the
/// folder is named and not waited for, nor is a folder that cannot be locked: the run goes on
/// without its lock. After a wait the run's listings are read afresh: the other run changed
/// the folder meanwhile.
void lockFolder(std::string_view hostFolder, std::string_view typed);

/// Lets go of the folder's lock held, if any.
void lockRelease();

}  // namespace mapup6
