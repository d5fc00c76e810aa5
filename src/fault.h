// fault.h - what stopped a step on disk: the error it raises, told with the system's reason.
#pragma once

#include <cstddef>

#include "error.h"

namespace mapup6 {

/// What stopped a step on disk: the error it raises, or null when the step went through.
using Fault = const RaiseSite*;

/// How many faults that carry the system's reason are kept at once: every map of a group may
/// keep its own until the group's lines, besides the group's own.
inline constexpr std::size_t kFaultsKept = 160;

/// `site` with the system's reason for the call that failed just before after its text, so
/// that a device that fails is told as such; `site` itself when the system gives none. Asked
/// at once, before another call can change the reason. Each reason has a place of its own
/// among kFaultsKept.
Fault Reasoned(const RaiseSite& site);

/// How many faults with a text of their own (Worded) are kept at once: a map's own, raised as
/// it comes, and the one that ends a group's settling.
inline constexpr std::size_t kWordedKept = 4;

/// The error of `site` (its line and whether it ends the run) with a text made from `format` as
/// printf makes it: a fault whose text names the files it leaves where they are. Each text has
/// a place of its own among kWordedKept.
Fault Worded(const RaiseSite& site, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace mapup6
