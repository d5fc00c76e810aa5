// error.h - fatal error reporting through a replaceable handler.
#pragma once

#include "types.h"

namespace mapup6 {

// The tool raises only ES_ERROR. EF_CANIGNORE marks an error of one map, which leaves that map
// as it was: a run that goes on past such errors (-k) may, and every other error ends it. The
// other values, and subCode, complete the record for handlers that install themselves.
enum ErrorFlags : uchar { EF_NONE = 0, EF_CANRETRY = 1, EF_CANIGNORE = 2 };
enum ErrorSeverity { ES_WARNING = 0, ES_ERROR = 1 };
enum ErrorResult { ER_IGNORE = 0, ER_RETRY = 1 };

#pragma pack(push, 1)
/// What a handler learns of one raised error. The texts are the raise site's own.
struct Error {
  Error(const char* module, slong line, const char* description, slong severity,
        ErrorFlags flags = EF_NONE)
      : module(module), line(line), description(description), severity(severity), flags(flags) {}

  const char* module;  // "src\" and the module name
  slong line;
  const char* description;
  slong severity;  // an ErrorSeverity
  ErrorFlags flags;
  slong subCode = 0;
};
#pragma pack(pop)

using EHF = ErrorResult (*)(const Error& error);

/// One raise site of a module: the line number its message shows and its fixed description.
struct RaiseSite {
  slong line;
  const char* description;
  // True when the run cannot go on past it: memory ran out, or what it leaves on disk is not
  // the map as it was. Every other site's error concerns one map alone (EF_CANIGNORE).
  bool endsRun = false;
};

/// The `endsRun` of a site whose error the run cannot go on past.
inline constexpr bool kEndsRun = true;

/// Reports an error to the current handler and returns its answer. Only the first raise of
/// the run reaches a handler; every later one returns ER_IGNORE at once, until errRearm.
ErrorResult _ThrowError(const char* module, slong line, const char* description,  // NOLINT
                        slong severity, ErrorFlags flags = EF_NONE);

/// Installs `dehf` as the handler and returns the one it replaces: the run's own while it goes on
/// past a map's error (-k, -n), and the catching handlers of tests and fuzzing.
EHF errSetHandler(EHF dehf);

/// Installs `prelude`, which runs before a raised error reaches the handler, so that what
/// must come before its report does (a raise inside it is the one reported); null for none.
void errSetPrelude(void (*prelude)());

/// Installs `afterword`, which the default handler runs once it has printed an error and before
/// it ends the run: what the run's last line says of that end; null for none.
void errSetAfterword(void (*afterword)(const Error& error));

/// Installs `observer`, which errPrint calls once it has printed an error: the run keeps what
/// the error's report said; null for none.
void errSetReportObserver(void (*observer)(const Error& error));

/// Prints "module (line): description" to the debug output and to standard output, then tells
/// the report observer.
void errPrint(const Error& error);

/// Prints the error (errPrint) and the afterword, then ends the process at once with exit code 1.
[[noreturn]] ErrorResult DefaultHandler(const Error& error);

/// True once an error has been raised and not yet rearmed. Under the default handler a raise
/// never returns, so this matters only to code that must stop after a handler that returned.
bool errWasRaised();

/// Lets the next raise reach a handler again: called by a run that goes on past a map's error
/// once that map is left as it was, and by tests and fuzzing, which raise many in one process.
void errRearm();

/// The module text of the map upgrade's errors, which users know by it whichever source of the
/// upgrade (conversion, driver, queue, commit) raises them.
inline constexpr char kUpgradeModuleText[] = "src\\mapup6";

/// Raises the site's error as an error of the module `module`; false, for the callers that stop
/// when a handler returns.
bool errRaise(const char* module, const RaiseSite& site);

/// errRaise from the module whose text the including source defines as kModuleText.
#define RaiseSiteError(site) ::mapup6::errRaise(kModuleText, (site))

/// An error raised under an ErrorHold: what its report would have said, kept to be raised in
/// its turn. Its texts are the raise site's own, which outlive it.
struct HeldError {
  const char* module = nullptr;  // null: nothing was raised
  RaiseSite site = {0, nullptr};
};

/// While it lives, the errors raised on its thread are held in it, neither reported nor
/// counted by errWasRaised: work done ahead of its turn, or on another thread, keeps its error
/// until its turn comes. The first raise is the one kept, as the handler would have seen it.
class ErrorHold {
 public:
  explicit ErrorHold(HeldError& into);
  ~ErrorHold();
  ErrorHold(const ErrorHold&) = delete;
  ErrorHold& operator=(const ErrorHold&) = delete;

 private:
  HeldError* outer_;
};

/// Raises a held error now, as its raise site would have; false, as errRaise. Nothing is
/// raised when nothing was held.
bool errRaiseHeld(const HeldError& held);

}  // namespace mapup6
