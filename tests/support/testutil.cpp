// testutil.cpp - scratch folders and whole-file reads for the tests, the same on every host.
#include "testutil.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testutil {

// Gives the tests whole-file reads, writes and folder listings over paths held as plain strings.
// The helpers turn such a string into a file-system path through FsPath, and Snapshot turns paths
// back through ToolPath, so the two must stay inverse. A failed read or write throws, while
// removing a scratch folder drops its error, since a destructor must not throw.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(FsPath(path_), ec);
}

#ifdef _WIN32
// Narrow paths are in the ANSI code page there, which cannot hold every name.
fs::path FsPath(const std::string& path) {
  return fs::path(std::u8string(path.begin(), path.end()));
}

std::string ToolPath(const fs::path& path) {
  const std::u8string utf8 = path.generic_u8string();
  return {utf8.begin(), utf8.end()};
}
#else
fs::path FsPath(const std::string& path) {
  return path;
}

std::string ToolPath(const fs::path& path) {
  return path.generic_string();
}
#endif

Bytes ReadBytes(const std::string& path) {
  // Opening at the end lets tellg give the size for the buffer.
  std::ifstream in(FsPath(path), std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short read sets the fail state, so a file that shrank meanwhile throws instead of returning
  // a zero-filled tail.
  if (!in) throw std::runtime_error("cannot read " + path);
  return bytes;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path) {
  // symlink_status does not follow links, so a dangling link still counts as existing.
  return fs::exists(fs::symlink_status(FsPath(path)));
}

std::map<std::string, Bytes> Snapshot(const std::string& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(FsPath(dir)))
    if (entry.is_regular_file())
      files[ToolPath(fs::relative(entry.path(), FsPath(dir)))] = ReadBytes(ToolPath(entry.path()));
  return files;
}

}  // namespace testutil
