// options.h - the switches that shape the whole run, read by the modules they concern.
#pragma once

namespace mapup6 {

/// What a run does with the maps it is given.
enum class RunKind {
  kConvert,  // each version-5 map converted, its original kept as its backup
  kCheck,    // -t: each map checked, nothing changed
  kRestore,  // --restore: each converted map's original put back from its backup
};

/// What the command line's switches ask of the run; all false without any.
struct Options {
  bool keepGoing = false;  // -k: a map's own error ends only that map; the run ends with a summary
  bool dryRun = false;     // -n: every map read and converted in memory, nothing on disk changed
  bool test = false;       // -t: the named maps checked, nothing changed
  bool restore = false;    // --restore: the originals of converted maps put back
  bool recursive = false;  // -r: each argument's pattern searched in every subfolder too
  bool quiet = false;      // -q: no banner, and no line of a map that converted
  bool porcelain = false;  // --porcelain: records for front ends in place of the lines
  bool nulEnded = false;   // -z: the records end in NUL, unescaped (and --porcelain)
  unsigned jobs = 0;       // -j N: up to N folders done at once, each by a run of its own; 0: as
                           // many as the machine has cores, up to kDefaultJobs
  bool side = false;       // a side run: one folder of another run's queue (sideruns.h)

  /// True when the run goes on past a map's own error and ends with its summary.
  bool GoesOn() const { return keepGoing || dryRun; }
  /// The kind of run the switches ask for.
  RunKind Kind() const {
    return test ? RunKind::kCheck : restore ? RunKind::kRestore : RunKind::kConvert;
  }
};

/// The most folders done at once without -j; and the most -j takes.
inline constexpr unsigned kDefaultJobs = 8;
inline constexpr unsigned kMostJobs = 64;

/// The run's switches, set once by the command line before anything else reads them.
inline Options gOptions;

}  // namespace mapup6
