// The file-system seam: reading an input whole, writing a summary file, and a
// lazy directory walk that never follows links. One implementation per platform.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "io_error.hpp"

namespace converter::platform {

using Path = std::filesystem::path;

// The path named by UTF-8 `text`. A plain std::string would be taken in the
// C runtime's narrow encoding on Windows, which is not UTF-8; on POSIX both
// keep the bytes as they are. Requires: `text` is valid UTF-8.
inline Path path_from_utf8(std::string_view text) {
  return Path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The whole content of the file at `path`, opened for reading only.
std::expected<std::string, IoError> read_whole_file(const Path& path);

// True when the file system knows `path` (links followed); any failure of
// the query counts as "does not exist".
bool exists(const Path& path);

// A file opened for writing: created when missing, truncated when present,
// never appended to, shared with other processes. Closed on destruction.
class OutputFile {
 public:
  static std::expected<OutputFile, IoError> create_or_truncate(const Path& path);

  // -1 marks a moved-from or closed file on every platform (it is also
  // INVALID_HANDLE_VALUE, which CreateFileW never returns for a file).
  OutputFile(OutputFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      (void)close();
      m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { (void)close(); }

  // Hands all of `bytes` to the system, unbuffered, retrying interrupted and
  // partial writes; a write that accepts nothing fails with WriteZero.
  std::expected<void, IoError> write_all(std::string_view bytes);
  std::expected<void, IoError> close();

 private:
  explicit OutputFile(std::intptr_t handle) : m_handle(handle) {}
  std::intptr_t m_handle;
};

// One entry of a directory walk, its type as the listing reports it.
struct DirEntry {
  Path path;         // the walk root joined with every component below it
  std::string name;  // last component as UTF-8; invalid sequences became U+FFFD
  bool is_dir = false;
  bool is_symlink = false;
  bool is_regular = false;  // a plain file: not a directory, link, pipe or device
};

// Depth-first walk below a root, root first, each directory's entries in the
// order the system lists them, right after the directory itself. Links are
// reported, never followed. At most `max_open` directories are open at once:
// deeper down, the oldest open listing is read to its end and closed.
class DirWalker {
 public:
  static constexpr int max_open = 10;

  explicit DirWalker(Path root);
  DirWalker(DirWalker&&) noexcept;
  DirWalker& operator=(DirWalker&&) noexcept;
  ~DirWalker();

  // The next entry, an error (a directory that cannot be listed; the walk
  // goes on after it), or nullopt at the end of the walk.
  std::optional<std::expected<DirEntry, IoError>> next();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace converter::platform
