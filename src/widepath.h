// widepath.h - the tool's UTF-8 names in the form the Windows API takes: UTF-16, and the
// long-path form for a path longer than the classic limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mapup6 {

/// The longest path the host can address, in UTF-16 units, terminator included.
inline constexpr std::size_t kWidePathSize = 32768;

/// The classic limit of a path, in UTF-16 units with its terminator: a name fits it too.
inline constexpr std::size_t kClassicPathSize = 260;

/// Converts UTF-8 to UTF-16 into `out` (capacity `size`, terminator included). Windows names
/// may hold unpaired surrogates, so these pass both ways, encoded as UTF-8 encodes any code
/// point. Returns the units written before the terminator, or -1 when `text` is not such UTF-8
/// or the result does not fit.
long Utf16FromUtf8(std::string_view text, wchar_t* out, std::size_t size);

/// The reverse of Utf16FromUtf8; returns the bytes written before the terminator, or -1 when
/// the result does not fit.
long Utf8FromUtf16(std::wstring_view text, char* out, std::size_t size);

/// UTF-8 text (and a suffix) in UTF-16, held by the object itself: in place when it fits the
/// classic limit, as a name always does, else on the heap, up to kWidePathSize units. No text
/// needs a static buffer or a path's length of stack, and any number may be alive at once.
class WideText {
 public:
  explicit WideText(std::string_view text, std::wstring_view suffix = {});
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;

  /// False when the text is not UTF-8 or too long for a path.
  bool ok() const { return units_ >= 0; }
  const wchar_t* c_str() const { return text_; }
  std::wstring_view view() const { return {text_, ok() ? static_cast<std::size_t>(units_) : 0}; }

 private:
  wchar_t inPlace_[kClassicPathSize] = {};
  std::wstring longer_;
  wchar_t* text_ = inPlace_;
  long units_ = -1;
};

/// A path ready for a wide Win32 call. A path whose full form is as long as the classic limit
/// (260 units with its terminator) or longer takes the long-path form of its full path:
/// "\\?\C:\..." or "\\?\UNC\server\share\...", with backslashes and no "." or ".." parts.
/// Shorter paths are only converted, so that the system reads them as it always has. Its text
/// is its own, as a WideText's: the long-path form on the heap.
class WidePath {
 public:
  /// The path `path` followed by `suffix`.
  explicit WidePath(std::string_view path, std::wstring_view suffix = {});
  WidePath(const WidePath&) = delete;
  WidePath& operator=(const WidePath&) = delete;

  /// False when the path is not UTF-8 or too long even for the long-path form.
  bool ok() const { return ok_; }
  const wchar_t* c_str() const { return longForm_.empty() ? typed_.c_str() : longForm_.c_str(); }

 private:
  bool ok_ = false;
  WideText typed_;         // the path as typed, in UTF-16
  std::wstring longForm_;  // its long-path form, or empty when the typed form serves
};

}  // namespace mapup6
