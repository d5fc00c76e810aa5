// mapread.h - a queued file opened, stamped and read as a map: its header first, and the rest
// only when it is a map of a version the run reads whole, never past the longest there can be.
#pragma once

#include <utility>

#include "converter.h"
#include "error.h"
#include "platform.h"

namespace mapup6 {

/// How a read went.
enum class Load {
  kLoaded,       // its bytes are in the image (a file shorter than a header too)
  kNotAFile,     // not an ordinary file (any more)
  kNotVersion5,  // its first bytes are no header of a map read whole: they are in the image
  kVersion6,     // a version-6 map, where those are not read whole: closed, nothing read on
  kRefused,      // an error was raised
};

/// A map opened, with its stamp taken in the same look, and what its name holds as far as the
/// traces of a rename cut short go.
struct Opened {
  OpenResult result = OpenResult::kFailed;
  int handle = -1;     // set when kOpened
  bool inUse = false;  // the open failed for another program's hold on the file
  NameHolds holds = NameHolds::kNothing;
};

/// Opens `filename`, taking its stamp in the same look; a failed open looks at the name, which
/// cannot tell a missing map from one it may not open.
Opened OpenMap(const char* filename, FileStamp& stamp);

/// What a read takes whole besides a version-5 map, and what it keeps open.
struct ReadWant {
  bool version6 = false;  // a version-6 map too, and a byte past the longest, to show any extra
  int* held = nullptr;    // a map read whole stays held (platHold) in it, until its commit
  UnreadRest* rest = nullptr;  // with `held`: only the header is read, the rest is told here
};

/// Reads the opened map into `image`, its header first: only a map of a version `want` reads
/// whole is read further. Its stamp was taken before the first byte was read, so that a save
/// during the read shows too. The errors are raised as the converting run's (394, 400, 688).
Load ReadOpened(const Opened& opened, const char* filename, MapImage& image, const FileStamp& stamp,
                const ReadWant& want = {});

/// Opens the map and reads it as ReadOpened does.
Load LoadMap(const char* filename, MapImage& image, FileStamp& stamp, const ReadWant& want = {});

/// A map held open from its read until its commit takes it over; closed when the map goes no
/// further.
class HeldMap {
 public:
  HeldMap() = default;
  explicit HeldMap(int handle) : handle_(handle) {}
  ~HeldMap() {
    if (handle_ != -1) platClose(handle_);
  }
  HeldMap(const HeldMap&) = delete;
  HeldMap& operator=(const HeldMap&) = delete;
  int* Receive() { return &handle_; }
  int Handle() const { return handle_; }
  int Release() { return std::exchange(handle_, -1); }

 private:
  int handle_ = -1;
};

}  // namespace mapup6
