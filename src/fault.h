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

}  // namespace mapup6
