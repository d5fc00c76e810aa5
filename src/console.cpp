// console.cpp - standard output as its reader sees it: each line as it is done, none lost unsaid.
#include "console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "growth.h"
#include "platform.h"
#include "printable.h"

namespace mapup6 {

namespace {

// Far more than a line with two full-length paths in it: each line leaves in one write.
char lineBuffer[1 << 16];
bool lossReported = false;
unsigned long handedOn = 0;
void (*stopWithOutputLost)() = nullptr;
bool waitAtEnd = false;
bool records = false;
bool nulEnded = false;

// Records held back (conHoldRecords), one after the other.
char* held = nullptr;
std::size_t heldRoom = 0, heldUsed = 0;
bool holding = false;

void PutChar(char c) {
  if (holding && Grow(held, heldRoom, heldUsed + 1)) {
    held[heldUsed++] = c;
  } else {
    std::putchar(c);  // no room to hold it: said now rather than lost
  }
}

// A field of a record, each control character and backslash in it escaped, so that a record
// stays one line whatever its reader makes of a carriage return; as it is when records end in
// NUL.
void PutField(std::string_view field) {
  if (nulEnded) {
    for (const char c : field) PutChar(c);
    return;
  }
  PrintableText printed(field, Escaping::kRecords);
  for (std::string_view piece; printed.Next(piece);)
    for (const char c : piece) PutChar(c);
}

// A field after a record's kind: a tab and the field, and a NUL when records end in NUL, so
// that a name that holds a tab still ends where its NUL is.
void PutNextField(std::string_view field) {
  PutChar('\t');
  PutField(field);
  if (nulEnded) PutChar('\0');
}

// Ends a record: a newline, or a NUL where its last field did not end it already.
void EndRecord(bool hasFields) {
  if (!nulEnded) {
    PutChar('\n');
  } else if (!hasFields) {
    PutChar('\0');
  }
}

// Standard output or error as FormatPrintable's sink: the pieces go to the stream's buffer.
class StreamSink final : public TextSink {
 public:
  explicit StreamSink(std::FILE* stream) : stream_(stream) {}
  void Put(std::string_view piece) override { std::fwrite(piece.data(), 1, piece.size(), stream_); }

 private:
  std::FILE* stream_;
};

// vfprintf with each argument escaped (FormatPrintable): the arguments may be names.
void VPrintTo(std::FILE* stream, const char* format, va_list args) {
  StreamSink sink(stream);
  FormatPrintable(sink, format, args);
}

void PrintTo(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PrintTo(std::FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintTo(stream, format, args);  // NOLINT(clang-analyzer-valist.Uninitialized): started above
  va_end(args);
}

// Writes the records held since conHoldRecords, which are then no longer held.
void PutHeld() {
  holding = false;
  if (heldUsed != 0) std::fwrite(held, 1, heldUsed, stdout);
  std::free(held);
  held = nullptr;
  heldRoom = heldUsed = 0;
}

// `error` is the errno of the failed write, or 0 when it is no longer known.
void ReportLoss(int error) {
  if (lossReported) return;
  lossReported = true;
  if (error != 0)
    PrintTo(stderr, "mapup6: error writing standard output: %s\n", std::strerror(error));
  else
    std::fprintf(stderr, "mapup6: error writing standard output\n");
}

// The window stays until the user has read its last lines.
int Ended(int code) {
  const bool flushed = conFlush();
  if (!flushed && stopWithOutputLost != nullptr && platInterrupted() != 0) stopWithOutputLost();
  if (waitAtEnd) {
    std::fputs("Press Enter to close this window.", stdout);
    conFlush();
    platWaitForEnter();
  }
  return flushed ? code : 1;
}

}  // namespace

void conStart() {
  std::setvbuf(stdout, lineBuffer, _IOFBF, sizeof lineBuffer);
  platNoSignalOnClosedPipe();
  waitAtEnd = platOwnConsoleWindow();
}

bool conWaitsAtEnd() {
  return waitAtEnd;
}

void conNeverWait() {
  waitAtEnd = false;
}

bool conFlush() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::ferror(stdout) == 0) {
    ++handedOn;
    return true;
  }
  ReportLoss(flushed ? 0 : errno);
  return false;
}

void conPassOn(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void conFlushOrExit() {
  if (!conFlush()) conExit(1);
}

unsigned long conHandedOn() {
  return handedOn;
}

bool conLost() {
  return lossReported;
}

void conOnStopWithOutputLost(void (*end)()) {
  stopWithOutputLost = end;
}

void conWarn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintTo(stderr, format, args);  // NOLINT(clang-analyzer-valist.Uninitialized): started above
  va_end(args);
}

void conExit(int code) {
  std::exit(Ended(code));
}

void conExitNow(int code) {
  platExitNow(Ended(code));
}

void conUseRecords(bool nulEnd) {
  records = true;
  nulEnded = nulEnd;
  waitAtEnd = false;  // a front end's run: nobody reads its window
}

bool conRecords() {
  return records;
}

void conHoldRecords() {
  holding = records;
}

void conReleaseRecords(std::initializer_list<std::string_view> first) {
  holding = false;
  conRecord(first);
  PutHeld();
}

std::string_view conInterruptedRecord() {
  static constexpr char kLines[] = "interrupted\n";
  static constexpr char kNulEnded[] = "interrupted";  // with its terminator
  return nulEnded ? std::string_view(kNulEnded, sizeof kNulEnded)
                  : std::string_view(kLines, sizeof kLines - 1);
}

void conSay(const char* format, ...) {
  if (records) return;
  va_list args;
  va_start(args, format);
  VPrintTo(stdout, format, args);  // NOLINT(clang-analyzer-valist.Uninitialized): started above
  va_end(args);
}

void conRecord(std::initializer_list<std::string_view> fields) {
  if (!records) return;
  bool kind = true;
  for (const std::string_view field : fields) {
    if (kind) {
      PutField(field);
    } else {
      PutNextField(field);
    }
    kind = false;
  }
  EndRecord(fields.size() > 1);
}

void conRecordCounts(const char* kind, std::initializer_list<RecordCount> counts) {
  if (!records) return;
  PutField(kind);
  for (const RecordCount& c : counts) {
    char field[64];
    std::snprintf(field, sizeof field, "%s=%ld", c.name, c.count);
    PutNextField(field);
  }
  EndRecord(counts.size() != 0);
}

void conRecordOf(const char* kind, std::string_view folder, std::string_view name,
                 std::string_view text) {
  if (!records) return;
  // The path is one field, put as its folder and then its name, with no copy of a path's
  // length: the folder ends after a separator or a drive (or the name is empty), so no
  // character that an escape would show is split between the two.
  PutField(kind);
  PutChar('\t');
  PutField(folder);
  PutField(name);
  if (nulEnded) PutChar('\0');
  if (!text.empty()) PutNextField(text);
  EndRecord(true);
}

void QuitMessage(const char* format, ...) {
  // Formatted once, straight to the console: no buffer, so an argument of any length shows
  // whole and nothing needs memory that may not be there.
  va_list args;
  va_start(args, format);
  if (records) {
    char text[4096];  // as a record, a message that fits; a longer one is cut
    std::vsnprintf(text, sizeof text, format, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
    std::string_view message(text);
    if (message.ends_with('\n')) message.remove_suffix(1);
    PutHeld();  // an error while the search's records are held for the count: they come first
    conRecord({"error", message});
  } else {
    VPrintTo(stdout, format, args);  // NOLINT(clang-analyzer-valist.Uninitialized): started above
  }
  va_end(args);
  conExit(1);
}

}  // namespace mapup6
