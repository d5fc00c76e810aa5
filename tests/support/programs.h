// programs.h - system programs that the tests drive (strace, mount, mkfs), found on the
// search path: for the tests that run only on Linux.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "support/testutil.h"

namespace programs {

/// The PATH, with the folders of system programs that root's PATH may lack.
inline std::string SearchPath() {
  const char* path = std::getenv("PATH");
  return std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
}

/// The full path of `name` on the search path, or "" where it is not installed.
inline std::string Find(const std::string& name) {
  const std::string dirs = SearchPath();
  for (std::size_t from = 0; from <= dirs.size();) {
    const std::size_t to = std::min(dirs.find(':', from), dirs.size());
    std::string candidate = dirs.substr(from, to - from) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return "";
}

/// Whether `strace` can trace a program here: a sandbox may refuse ptrace.
inline bool CanTrace(const std::string& strace) {
  return testutil::Run({strace, "-qq", "-o", "/dev/null", "--", "/bin/true"}).exitCode == 0;
}

/// ASAN_OPTIONS for a sanitized tool run under strace: LeakSanitizer refuses to run under a
/// tracer and would fail every run.
inline std::string AsanOptionsUnderTracer() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return std::string(options ? options : "") + ":detect_leaks=0";
}

}  // namespace programs
