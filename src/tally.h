// tally.h - what the run did with the maps it was given, and the summary a run that goes on
// past errors ends with.
#pragma once

namespace mapup6 {

/// A map converted (under -n: one that would be).
void tallyConverted();
/// A file named by the arguments that the run leaves as it is, saying why: not a version-5
/// map, a backup, a temporary file, not an ordinary file, a leftover left alone.
void tallySkipped();
/// An argument that matched nothing.
void tallyNotFound();
/// A map whose own error left it as it was; `format` makes its whole line, without the newline,
/// which the summary repeats.
void tallyFailed(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Ends a run that went through its whole queue: where it goes on past errors (-k, -n), the
/// failed maps' lines again and the summary. The run's exit code: 1 when a map failed.
int tallyEnd();

}  // namespace mapup6
