// sideruns.h - folders side by side: a run with several folders to do hands each to a run of
// its own (a side run), up to -j of them at once, and prints their lines in queue order.
#pragma once

namespace mapup6 {

/// Does the queue a folder at a time, each folder by a side run, up to -j of them at once (no
/// two of the same folder): each folder's lines are printed as its side run made them, once
/// the folders before it are done, so that the output is the queue's order whatever finishes
/// first. True once every folder is done, the side runs' counts added to this run's (the
/// summary is tallyEnd's); false, with nothing done, when one run does the queue (a single
/// folder, -j 1). A side run ended by an error, or by a request to stop, ends the whole run
/// as that error or request would: the others are asked to stop at their next safe point, and
/// the lines of what they did come in their turn.
bool RunFoldersSideBySide();

/// A side run's half: does the part of the queue it is given on standard input with `run`
/// (the kind of run its arguments ask for), then reports its counts and how it ended to the run
/// that started it.
[[noreturn]] void RunAsSideRun(void (*run)());

}  // namespace mapup6
