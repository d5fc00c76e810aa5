// interrupt.h - the user's request to stop the run (Ctrl-C, a closed terminal, a shutdown),
// taken at a safe point: the maps before it converted, the rest as they were.
#pragma once

namespace mapup6 {

/// The run's last line after a request to stop, by the kind of run.
inline constexpr char kInterruptedLine[] =
    "Interrupted: the maps above are converted, the rest are as they were\n";
inline constexpr char kInterruptedRestoreLine[] =
    "Interrupted: the maps above are restored, the rest are as they were\n";
inline constexpr char kInterruptedCheckLine[] =
    "Interrupted: the files above are checked, the rest were not\n";

/// Catches requests to stop from now on; each is noted until the run looks (intRequested).
void intCatch();

/// True once a request to stop has come: the run begins no map after it.
bool intRequested();

/// Prints the last line and ends the run as the request ends a program. Every map the run
/// began is settled or dropped before. When standard output was lost, standard error names
/// the maps converted whose lines were not written (tallyWarnUnwritten).
[[noreturn]] void intEnd();

/// As intEnd, for a request that came to another run, a side run of this one: `request` as
/// that run's platInterrupted() was.
[[noreturn]] void intEndAs(int request);

/// Installs what ends the run at a request to stop in place of its last line: a side run's
/// report, which its starter ends the run with. It does not return.
void intSetEnd(void (*end)());

}  // namespace mapup6
