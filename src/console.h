// console.h - standard output as its reader sees it: each line as it is done, none lost unsaid.
#pragma once

#include <initializer_list>
#include <string_view>

namespace mapup6 {

/// Sets standard output up for the run, before anything is printed: a buffer that holds a
/// whole line, so that each line leaves in one write when conFlush hands it on, and a write
/// to a pipe whose reader has gone fails instead of ending the process in the middle of a map.
void conStart();

/// Hands everything printed so far to standard output. False when some of it could not be
/// written (a full disk, a reader that has gone); standard error then says so, once a run.
bool conFlush();

/// As conFlush, and ends the program with exit code 1 when output was lost.
void conFlushOrExit();

/// How many times conFlush has handed everything on: whatever was printed before the last of
/// them is written.
unsigned long conHandedOn();
/// True once standard output lost anything.
bool conLost();
/// What ends a run whose standard output was lost once a request to stop has come: it ends as
/// the request asks, not with exit code 1 (conExit).
void conOnStopWithOutputLost(void (*end)());
/// Prints on standard error, each argument escaped as conSay's.
void conWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Ends the program through the normal exit path with `code`, or with 1 when standard output
/// lost anything (or as a request to stop asks, when one has come: conOnStopWithOutputLost).
/// In a console window of its own (a double click, maps dropped onto the
/// program), which would close with the program, it first asks for Enter and waits.
[[noreturn]] void conExit(int code);
/// As conExit, but skipping the exit-time routines (platExitNow): the end after a fatal error.
[[noreturn]] void conExitNow(int code);

/// True when the end of the run waits for Enter (see conExit).
bool conWaitsAtEnd();
/// Ends the run without waiting for Enter, even in a console window of its own: for a run
/// that is asked to be quiet.
void conNeverWait();

/// Switches standard output to records for front ends: the lines for people are left out,
/// and each record is one line of fields separated by tabs, with backslashes and every
/// character that PrintableText escapes written escaped; with `nulEnded`, nothing is escaped
/// and each field after the kind is a tab, its bytes and a NUL (a record of none, its kind and
/// a NUL), so that a name that holds a tab still ends where its NUL is.
void conUseRecords(bool nulEnded);
/// True when standard output is records (conUseRecords).
bool conRecords();
/// Holds the records printed from now on, so that another may come before them.
void conHoldRecords();
/// Prints the record `first`, then those held since conHoldRecords.
void conReleaseRecords(std::initializer_list<std::string_view> first);
/// The record of a run stopped at the user's request, as its bytes.
std::string_view conInterruptedRecord();
/// Prints `bytes` as they are: the lines or records of another run of the tool (a side run),
/// made and escaped by its own console.
void conPassOn(std::string_view bytes);

/// Prints a line, or a part of one, for people; nothing when standard output is records. Each
/// argument's text is escaped (FormatPrintable): a name cannot break its line or steer the
/// terminal.
void conSay(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Prints one record, its kind and then its fields, when standard output is records.
void conRecord(std::initializer_list<std::string_view> fields);
/// One count of a summary record.
struct RecordCount {
  const char* name;
  long count;
};
/// A record of counts, each field "NAME=COUNT", when standard output is records: a summary.
void conRecordCounts(const char* kind, std::initializer_list<RecordCount> counts);
/// conRecord of the file `name` in `folder` (as typed), with `text` after it unless empty.
void conRecordOf(const char* kind, std::string_view folder, std::string_view name,
                 std::string_view text = {});

/// Prints the formatted message, its arguments escaped as conSay's, and ends the program with
/// exit code 1; as records, an "error" record of it, after the records held.
[[noreturn]] void QuitMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace mapup6
