// options.h - the switches that shape the whole run, read by the modules they concern.
#pragma once

namespace mapup6 {

/// What the command line's switches ask of the run; all false without any.
struct Options {
  bool keepGoing = false;  // -k: a map's own error ends only that map; the run ends with a summary
  bool dryRun = false;     // -n: every map read and converted in memory, nothing on disk changed
  bool test = false;       // -t: the named maps checked, nothing changed
  bool recursive = false;  // -r: each argument's pattern searched in every subfolder too
  bool quiet = false;      // -q: no banner, and no line of a map that converted
  bool porcelain = false;  // --porcelain: records for front ends in place of the lines
  bool nulEnded = false;   // -z: the records end in NUL, unescaped (and --porcelain)

  /// True when the run goes on past a map's own error and ends with its summary.
  bool GoesOn() const { return keepGoing || dryRun; }
};

/// The run's switches, set once by the command line before anything else reads them.
inline Options gOptions;

}  // namespace mapup6
