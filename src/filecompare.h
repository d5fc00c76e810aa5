// filecompare.h - a file on disk against what a run expects of it: its bytes against an image
// the run made, or the file under a name against the stamp of the file the run read.
#pragma once

#include <span>

#include "platform.h"
#include "types.h"

namespace mapup6 {

/// How the bytes of a file compare with an image.
enum class ImageMatch {
  kPart,   // what a write of the image that was cut short may leave: a prefix of it (empty to
           // all), in which bytes that never reached the device may read as zeros
  kWhole,  // exactly all of it
  kOther,  // anything else, a file that cannot be read included
};

/// Reads `path` in pieces and compares them with `image`.
ImageMatch CompareWithImage(const char* path, std::span<const BYTE> image);

/// True when both stamps are of one file, whatever its bytes and names.
bool SameFile(const FileStamp& a, const FileStamp& b);
/// The same file with the same bytes: nothing wrote to it since, whatever its names (a save
/// in place moves the time of the last write, a save by rename makes another file).
bool SameContents(const FileStamp& a, const FileStamp& b);

/// How the file under a name compares with the stamp of the file the run expects there.
enum class StampMatch {
  kSame,     // the same file, as `same` judges it
  kOther,    // another file, changed bytes, or none
  kUnknown,  // the name could not be looked at
};

/// Stamps the file under `path` and judges it against `stamp` with `same` (SameFile or
/// SameContents).
StampMatch CompareWithStamp(const char* path, const FileStamp& stamp,
                            bool (*same)(const FileStamp&, const FileStamp&));

}  // namespace mapup6
