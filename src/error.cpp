// error.cpp - fatal error reporting through a replaceable handler.
#include "error.h"

#include <cstdio>
#include <utility>

#include "console.h"
#include "debug4g.h"
#include "platform.h"

namespace mapup6 {

namespace {

EHF curHandler = DefaultHandler;
uchar inHandler = 0;
void (*curPrelude)() = nullptr;
void (*curAfterword)(const Error& error) = nullptr;
void (*curObserver)(const Error& error) = nullptr;
bool inPrelude = false;
thread_local HeldError* tHeld = nullptr;  // the ErrorHold of this thread, if any

void RunPrelude() {
  if (curPrelude == nullptr || inPrelude) return;
  inPrelude = true;
  curPrelude();
  inPrelude = false;
}

}  // namespace

ErrorResult _ThrowError(const char* module, slong line, const char* description,  // NOLINT
                        slong severity, ErrorFlags flags) {
  if (tHeld != nullptr) {
    if (tHeld->module == nullptr)
      *tHeld = {module, {line, description, (flags & EF_CANIGNORE) == 0}};
    return ER_IGNORE;
  }
  // One report per run: a raise from inside a handler, or after one returned, is ignored.
  if (inHandler != 0) return ER_IGNORE;
  RunPrelude();
  if (inHandler != 0) return ER_IGNORE;  // the prelude raised one first
  inHandler = 1;
  if (curHandler == nullptr) return ER_IGNORE;
  const Error error(module, line, description, severity, flags);
  return curHandler(error);
}

bool errRaise(const char* module, const RaiseSite& site) {
  _ThrowError(module, site.line, site.description, ES_ERROR, site.endsRun ? EF_NONE : EF_CANIGNORE);
  return false;
}

ErrorHold::ErrorHold(HeldError& into) : outer_(std::exchange(tHeld, &into)) {
  into = {};
}

ErrorHold::~ErrorHold() {
  tHeld = outer_;
}

bool errRaiseHeld(const HeldError& held) {
  if (held.module == nullptr) return true;
  return errRaise(held.module, held.site);
}

EHF errSetHandler(EHF dehf) {
  const EHF replaced = curHandler;
  curHandler = dehf;
  return replaced;
}

void errSetPrelude(void (*prelude)()) {
  curPrelude = prelude;
}

void errSetAfterword(void (*afterword)(const Error& error)) {
  curAfterword = afterword;
}

void errSetReportObserver(void (*observer)(const Error& error)) {
  curObserver = observer;
}

void errPrint(const Error& error) {
  dprintf("%s (%i): %s\n", error.module, error.line, error.description);
  conSay("%s (%i): %s\n", error.module, error.line, error.description);
  if (curObserver != nullptr) curObserver(error);
}

ErrorResult DefaultHandler(const Error& error) {
  errPrint(error);
  if (curAfterword != nullptr) curAfterword(error);
  conExitNow(1);  // a line that could not be written is at least named on standard error
}

bool errWasRaised() {
  return inHandler != 0;
}

void errRearm() {
  inHandler = 0;
}

}  // namespace mapup6
