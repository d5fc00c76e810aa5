// tally.h - what the run did with the maps it was given, and the summary a run that goes on
// past errors ends with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mapup6 {

/// A map converted, or restored by a restore (under -n: one that would be); `kind` names its
/// record: "converted", "would-convert", "finished" (a leftover of an interrupted run made the
/// map), "restored", "would-restore".
void tallyConverted(const char* kind, std::string_view name);

/// What a check (-t) made of a file, each counted in its summary.
enum class Checked { kIntact, kDamaged, kNotConverted, kUnchecked };
/// A file checked.
void tallyChecked(Checked verdict);
/// A backup beside a checked map could not be read: the check is not whole.
void tallyBackupUnread();
/// A file named by the arguments that the run leaves as it is, saying why: not a version-5
/// map, a backup, a temporary file, not an ordinary file, a leftover left alone. Its name is
/// `folder` followed by `name`.
void tallySkipped(std::string_view folder, std::string_view name, std::string_view why);
/// An argument that matched nothing.
void tallyNotFound(std::string_view name);
/// An argument that names one file, without a wildcard, which is not there (nor made from an
/// interrupted run's leftover): the run's exit code is 1 at its end, as a file tool's is.
void tallyNamedNotFound();
/// A map whose own error left it as it was; `format` makes its whole line, without the newline,
/// which the summary repeats.
void tallyFailed(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// A folder, or a name in the folder `folder` (as typed), that the run does not reach, counted
/// as failed: its line, `said` after the name and then the system's `detail` if any (a run that
/// goes on past errors repeats it at its end), and its record with `reason`. Whatever is in it
/// is left as it is.
void tallyUnreached(std::string_view folder, std::string_view name, std::string_view said,
                    std::string_view reason, std::string_view detail = {});
/// The record of a map's error, `line` and `description` as its report has them; `name` is
/// the map's, or empty for an error of none.
void tallyFailedRecord(std::string_view name, long line, std::string_view description);
/// The map whose line was begun last, for the record of its error and its repeated line: its
/// name (null for none), and whether "=> NAME" followed it (a map that converted).
void tallyBegun(const char* name, bool converted = false);
/// tallyFailed of a map's own error: the line of the map begun last, ended by the error, as its
/// report printed it. That map is then forgotten.
void tallyFailedError(const char* module, int line, const char* description);
/// The map whose line was begun last (tallyBegun), or empty.
std::string_view tallyBegunName();

/// For a run stopped whose standard output was lost: says on standard error how many maps were
/// converted whose lines (or records) were not written, and the first of their names.
void tallyWarnUnwritten();

/// Ends a run that went through its whole queue: where it goes on past errors (-k, -n), the
/// failed maps' lines again and the summary; a check's summary always. The run's exit code: 1
/// when a map or a folder failed, or a file named was not found; for a check also when a map
/// is damaged or a file could not be checked.
int tallyEnd();

/// For a run whose side runs' lines could not all be passed on to standard output: `count` maps
/// were converted in the folder `folder` (as typed) and the folders after it, some of whose
/// lines may not have been written. tallyWarnUnwritten says so in place of naming them.
void tallyUnwrittenBeside(std::string_view folder, long count);

/// What this run has counted, as bytes for the run that started it (a side run's report).
std::string tallyReport();

/// Adds what a side run counted (its tallyReport) to this run's counts, its failed maps' lines
/// after those of this run: false when `report` is not one.
bool tallyAdd(std::string_view report);

/// How many maps the run has converted, or restored (under -n: would).
long tallyConvertedCount();

}  // namespace mapup6
