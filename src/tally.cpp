// tally.cpp - what the run did with the maps it was given, and the summary a run that goes on
// past errors ends with.
#include "tally.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "console.h"
#include "growth.h"
#include "options.h"
#include "printable.h"

namespace mapup6 {

namespace {

struct Counts {
  long converted = 0;  // or restored, by a restore
  long skipped = 0;
  long failed = 0;
  long notFound = 0;
  long namedNotFound = 0;  // the files named without a wildcard that are not there
};
Counts gCounts;
struct CheckCounts {
  long counts[4] = {};        // by Checked
  bool backupUnread = false;  // a backup beside a map could not be read: the check is not whole
};
CheckCounts gChecked;
struct Begun {
  const char* name = nullptr;  // the map whose line was begun last
  bool converted = false;      // "=> NAME" followed its name
};
Begun gBegun;

// The failed maps' lines one after the other, each with its newline, their names escaped as
// the lines printed them. A line that finds no memory is counted all the same, only not
// repeated.
char* gFailedLines = nullptr;
std::size_t gRoom = 0;
std::size_t gUsed = 0;

// The maps converted since standard output last handed everything on, whose lines are written
// only once it does again: how many, and the first kUnwrittenNamed names, each with its
// terminator.
constexpr long kUnwrittenNamed = 10;
struct Unwritten {
  unsigned long since = 0;  // conHandedOn() when the first of them was converted
  long count = 0;
  long named = 0;
  char* names = nullptr;
  std::size_t room = 0;
  std::size_t used = 0;
};
Unwritten gUnwritten;

// The maps of side runs whose lines were not all passed on (tallyUnwrittenBeside).
struct UnwrittenBeside {
  std::string folder;
  long count = -1;  // -1: all were
};
UnwrittenBeside gBeside;

void KeepUnwritten(std::string_view name) {
  Unwritten& u = gUnwritten;
  if (conHandedOn() != u.since) u = {conHandedOn(), 0, 0, u.names, u.room, 0};
  ++u.count;
  if (u.named == kUnwrittenNamed || !Grow(u.names, u.room, u.used + name.size() + 1)) return;
  std::memcpy(u.names + u.used, name.data(), name.size());
  u.used += name.size();
  u.names[u.used++] = '\0';
  ++u.named;
}

void Keep(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int length = FormatPrintable(nullptr, 0, format, args);
  // Room for the line, its newline and the terminator FormatPrintable writes.
  if (length >= 0 && Grow(gFailedLines, gRoom, gUsed + static_cast<std::size_t>(length) + 2)) {
    FormatPrintable(gFailedLines + gUsed, gRoom - gUsed, format, again);
    gUsed += static_cast<std::size_t>(length);
    gFailedLines[gUsed++] = '\n';
  }
  va_end(again);
}

}  // namespace

void tallyConverted(const char* kind, std::string_view name) {
  ++gCounts.converted;
  // Its line or record comes now; under -n nothing is converted.
  if (!gOptions.dryRun && (!gOptions.quiet || conRecords())) KeepUnwritten(name);
  conRecord({kind, name});
}

void tallyChecked(Checked verdict) {
  ++gChecked.counts[static_cast<int>(verdict)];
}

void tallyBackupUnread() {
  gChecked.backupUnread = true;
}

void tallySkipped(std::string_view folder, std::string_view name, std::string_view why) {
  ++gCounts.skipped;
  conRecordOf("skipped", folder, name, why);
}

void tallyNotFound(std::string_view name) {
  ++gCounts.notFound;
  conRecord({"not-found", name});
}

void tallyNamedNotFound() {
  ++gCounts.namedNotFound;
}

void tallyFailed(const char* format, ...) {
  ++gCounts.failed;
  va_list args;
  va_start(args, format);
  Keep(format, args);  // NOLINT(clang-analyzer-valist.Uninitialized): started above
  va_end(args);
}

void tallyUnreached(std::string_view folder, std::string_view name, std::string_view said,
                    std::string_view reason, std::string_view detail) {
  const bool told = !detail.empty();
  const char* format = told ? "%.*s%.*s%.*s: skipped (%.*s)" : "%.*s%.*s%.*s: skipped";
  const auto size = [](std::string_view text) { return static_cast<int>(text.size()); };
  conSay(format, size(folder), folder.data(), size(name), name.data(), size(said), said.data(),
         size(detail), detail.data());
  conSay("\n");
  tallyFailed(format, size(folder), folder.data(), size(name), name.data(), size(said), said.data(),
              size(detail), detail.data());
  conRecordOf("unreached", folder, name, reason);
}

void tallyFailedRecord(std::string_view name, long line, std::string_view description) {
  char number[24];
  std::snprintf(number, sizeof number, "%ld", line);
  conRecord({"failed", name, number, description});
}

void tallyFailedError(const char* module, int line, const char* description) {
  const Begun head = std::exchange(gBegun, {});
  if (head.name == nullptr) {
    tallyFailed("%s (%i): %s", module, line, description);
  } else if (head.converted) {
    tallyFailed("%s => %s %s (%i): %s", head.name, head.name, module, line, description);
  } else {
    tallyFailed("%s %s (%i): %s", head.name, module, line, description);
  }
}

void tallyBegun(const char* name, bool converted) {
  gBegun = {name, converted};
}

std::string_view tallyBegunName() {
  return gBegun.name != nullptr ? gBegun.name : "";
}

void tallyWarnUnwritten() {
  if (gOptions.quiet && !conRecords()) return;  // its converted maps have no lines
  constexpr const char* kHead = "mapup6: interrupted; ";
  if (gBeside.count >= 0) {
    conWarn(
        "%s%ld maps were converted in %s and the folders after it, whose lines may not all "
        "have been written: mapup6 -t tells which maps are converted\n",
        kHead, gBeside.count, gBeside.folder.empty() ? "." : gBeside.folder.c_str());
    return;
  }
  const Unwritten& u = gUnwritten;
  const long count = conHandedOn() == u.since ? u.count : 0;
  if (count == 0) {
    conWarn("%sthe lines written name every map converted\n", kHead);
    return;
  }
  if (count == 1)
    conWarn("%s1 map was converted whose line could not be written: ", kHead);
  else if (count <= u.named)
    conWarn("%s%ld maps were converted whose lines could not be written: ", kHead, count);
  else
    conWarn("%s%ld maps were converted whose lines could not be written, the first %ld: ", kHead,
            count, u.named);
  for (std::size_t at = 0; at < u.used; at += std::strlen(u.names + at) + 1)
    conWarn("%s%s", at == 0 ? "" : ", ", u.names + at);
  conWarn("\n");
}

namespace {

bool AnyFailed() {
  return gCounts.failed != 0 || gCounts.namedNotFound != 0;
}

long CheckCount(Checked verdict) {
  return gChecked.counts[static_cast<int>(verdict)];
}

// A check's summary, whatever the switches: it is what the check is for.
int EndCheck() {
  const long unchecked = CheckCount(Checked::kUnchecked);
  conSay("%ld intact, %ld damaged, %ld not converted", CheckCount(Checked::kIntact),
         CheckCount(Checked::kDamaged), CheckCount(Checked::kNotConverted));
  if (unchecked > 0) conSay(", %ld cannot be checked", unchecked);
  conSay("\n");
  conRecordCounts("summary", {{"intact", CheckCount(Checked::kIntact)},
                              {"damaged", CheckCount(Checked::kDamaged)},
                              {"not-converted", CheckCount(Checked::kNotConverted)},
                              {"unchecked", unchecked}});
  const bool whole = CheckCount(Checked::kDamaged) == 0 && unchecked == 0 && !gChecked.backupUnread;
  return whole && !AnyFailed() ? 0 : 1;
}

}  // namespace

int tallyEnd() {
  const RunKind kind = gOptions.Kind();
  if (kind == RunKind::kCheck) return EndCheck();
  const bool restore = kind == RunKind::kRestore;
  if (conRecords()) {  // the last record: what became of the maps
    conRecordCounts("summary", {{restore ? "restored" : "converted", gCounts.converted},
                                {"skipped", gCounts.skipped},
                                {"failed", gCounts.failed}});
    return AnyFailed() ? 1 : 0;
  }
  // Without -k a map's error ended the run already: what failed here went on past a folder,
  // or was a file named that is not there.
  if (!gOptions.GoesOn()) return AnyFailed() ? 1 : 0;
  if (gUsed != 0) std::fwrite(gFailedLines, 1, gUsed, stdout);
  const bool dry = gOptions.dryRun;
  const char* done =
      restore ? (dry ? "would restore" : "restored") : (dry ? "would convert" : "converted");
  std::printf("%ld %s, %ld skipped, %ld %s", gCounts.converted, done, gCounts.skipped,
              gCounts.failed, dry ? "would fail" : "failed");
  if (gCounts.notFound != 0) std::printf(", %ld not found", gCounts.notFound);
  std::printf("\n");
  return AnyFailed() ? 1 : 0;
}

namespace {

// A report begins with the counts as they are kept, then the failed maps' lines.
struct Reported {
  Counts counts;
  CheckCounts checked;
};

void KeepLines(std::string_view lines) {
  if (lines.empty() || !Grow(gFailedLines, gRoom, gUsed + lines.size())) return;
  std::memcpy(gFailedLines + gUsed, lines.data(), lines.size());
  gUsed += lines.size();
}

}  // namespace

void tallyUnwrittenBeside(std::string_view folder, long count) {
  gBeside = {std::string(folder), count};
}

std::string tallyReport() {
  const Reported reported = {gCounts, gChecked};
  std::string report(reinterpret_cast<const char*>(&reported), sizeof reported);
  report.append(gFailedLines != nullptr ? gFailedLines : "", gUsed);
  return report;
}

bool tallyAdd(std::string_view report) {
  Reported r;
  if (report.size() < sizeof r) return false;
  std::memcpy(&r, report.data(), sizeof r);
  gCounts.converted += r.counts.converted;
  gCounts.skipped += r.counts.skipped;
  gCounts.failed += r.counts.failed;
  gCounts.notFound += r.counts.notFound;
  gCounts.namedNotFound += r.counts.namedNotFound;
  for (std::size_t i = 0; i < std::size(r.checked.counts); ++i)
    gChecked.counts[i] += r.checked.counts[i];
  gChecked.backupUnread |= r.checked.backupUnread;
  KeepLines(report.substr(sizeof r));
  return true;
}

long tallyConvertedCount() {
  return gCounts.converted;
}

}  // namespace mapup6
