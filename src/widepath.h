// widepath.h - the tool's UTF-8 names in the form the Windows API takes: UTF-16, and the
// long-path form for a path longer than the classic limit.
#pragma once

#include <cstddef>
#include <string_view>

namespace mapup6 {

/// The longest path the host can address, in UTF-16 units, terminator included.
inline constexpr std::size_t kWidePathSize = 32768;

/// How many WidePaths may be alive at once: the two paths of a rename.
inline constexpr std::size_t kWidePaths = 2;

/// Converts UTF-8 to UTF-16 into `out` (capacity `size`, terminator included). Windows names
/// may hold unpaired surrogates, so these pass both ways, encoded as UTF-8 encodes any code
/// point. Returns the units written before the terminator, or -1 when `text` is not such UTF-8
/// or the result does not fit.
long Utf16FromUtf8(std::string_view text, wchar_t* out, std::size_t size);

/// The reverse of Utf16FromUtf8; returns the bytes written before the terminator, or -1 when
/// the result does not fit.
long Utf8FromUtf16(std::wstring_view text, char* out, std::size_t size);

/// A path ready for a wide Win32 call. A path whose full form is as long as the classic limit
/// (260 units with its terminator) or longer takes the long-path form of its full path:
/// "\\?\C:\..." or "\\?\UNC\server\share\...", with backslashes and no "." or ".." parts.
/// Shorter paths are only converted, so that the system reads them as it always has.
///
/// Its text is one of kWidePaths buffers of the module's own, held until it goes: a path of
/// the host's length is too large for the stack. So none is held across a call that may reach
/// the platform again (a callback, the observer of names); one made while every buffer is
/// held would take a path in use, and ends the program instead, as a failed assertion does.
class WidePath {
 public:
  /// The path `path` followed by `suffix`.
  explicit WidePath(std::string_view path, std::wstring_view suffix = {});
  ~WidePath();
  WidePath(const WidePath&) = delete;
  WidePath& operator=(const WidePath&) = delete;

  /// False when the path is not UTF-8 or too long even for the long-path form.
  bool ok() const { return ok_; }
  const wchar_t* c_str() const { return text_; }

 private:
  bool ok_ = false;
  std::size_t buffer_;  // the buffer it holds
  wchar_t* text_;       // that buffer
};

}  // namespace mapup6
