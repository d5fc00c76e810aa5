// errorcapture.h - catches raised errors with a handler that returns, for in-process tests.
#pragma once

#include <string>

#include "error.h"

namespace errorcapture {

struct Raised {
  int count = 0;
  std::string module;
  mapup6::slong line = 0;
  std::string description;
};

inline Raised raised;

inline mapup6::ErrorResult Record(const mapup6::Error& e) {
  ++raised.count;
  raised.module = e.module;
  raised.line = e.line;
  raised.description = e.description;
  return mapup6::ER_IGNORE;
}

/// While alive, every raise is recorded and returns; each Reset() opens a fresh run.
class CaptureErrors {
 public:
  CaptureErrors() {
    Reset();
    previous_ = mapup6::errSetHandler(Record);
  }
  ~CaptureErrors() {
    mapup6::errSetHandler(previous_);
    mapup6::errRearm();
  }
  CaptureErrors(const CaptureErrors&) = delete;
  CaptureErrors& operator=(const CaptureErrors&) = delete;

  void Reset() {
    raised = {};
    mapup6::errRearm();
  }

 private:
  mapup6::EHF previous_ = nullptr;
};

}  // namespace errorcapture
