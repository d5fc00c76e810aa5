// filecompare.cpp - a file on disk against what a run expects of it: its bytes against an
// image the run made, or the file under a name against the stamp of the file the run read.
#include "filecompare.h"

#include <algorithm>
#include <cstring>

namespace mapup6 {

namespace {

// True when every byte of `piece` is the byte of `image` at its place, or zero.
bool IsPartOf(std::span<const BYTE> piece, const BYTE* image) {
  for (std::size_t i = 0; i < piece.size(); ++i)
    if (piece[i] != image[i] && piece[i] != 0) return false;
  return true;
}

}  // namespace

ImageMatch CompareWithImage(const char* path, std::span<const BYTE> image) {
  static BYTE piece[65536];
  const int hFile = platOpenRead(path);
  if (hFile == -1) return ImageMatch::kOther;
  const long length = platFileLength(hFile);
  bool part = length >= 0 && static_cast<unsigned long>(length) <= image.size();
  bool same = part;
  for (long at = 0; part && at < length; at += sizeof piece) {
    const long want = std::min<long>(length - at, sizeof piece);
    const bool read = platRead(hFile, piece, want) == want;
    same = same && read && std::memcmp(piece, image.data() + at, want) == 0;
    // A file system may keep a file's length after a power cut, but not all of its bytes.
    part = read && (same || IsPartOf({piece, static_cast<std::size_t>(want)}, image.data() + at));
  }
  platClose(hFile);
  if (!part) return ImageMatch::kOther;
  return same && static_cast<unsigned long>(length) == image.size() ? ImageMatch::kWhole
                                                                    : ImageMatch::kPart;
}

bool SameFile(const FileStamp& a, const FileStamp& b) {
  return a.number != 0 && a.device == b.device && a.number == b.number;
}

bool SameContents(const FileStamp& a, const FileStamp& b) {
  return SameFile(a, b) && a.size == b.size && a.modified == b.modified;
}

StampMatch CompareWithStamp(const char* path, const FileStamp& stamp,
                            bool (*same)(const FileStamp&, const FileStamp&)) {
  FileStamp now;
  switch (platStampAt(path, now)) {
    case StampResult::kStamped:
      return same(now, stamp) ? StampMatch::kSame : StampMatch::kOther;
    case StampResult::kNoFile:
      return StampMatch::kOther;
    case StampResult::kUnknown:
      break;
  }
  return StampMatch::kUnknown;
}

}  // namespace mapup6
