// One open directory of the walk: the piece of the directory walk that differs
// per platform. The walk itself (order, depth, the bound on open listings,
// reopening a closed directory) is shared, in dir_walker.cpp.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "platform/fs.hpp"

namespace converter::platform {

// A directory opened by the walk: its listing, and what its files and
// subdirectories are opened relative to. On POSIX a descriptor, on Windows
// the directory's full \\?\ path. Closed on destruction.
class Directory {
 public:
  // The walk root, entered whatever it is: a directory, or on Windows also
  // a junction, a directory link or a mounted folder.
  static std::expected<Directory, IoError> open_root(const Path& root);

  Directory(Directory&&) noexcept;
  Directory& operator=(Directory&&) noexcept;
  ~Directory();

  // The subdirectory `name` (a DirEntry's last name), not following a link.
  std::expected<Directory, IoError> open_subdirectory(const Path& name) const;
  // The directory that holds this one, as reached from here; the walk checks
  // its id before it trusts it.
  std::expected<Directory, IoError> open_parent() const;
  // The file `name` for reading, not following a link; an error unless it is
  // a regular file.
  std::expected<InputHandle, IoError> open_file(const Path& name) const;
  // Which file `name` is, not following a link; nullopt when the system
  // cannot tell.
  std::optional<FileId> listed_id(const Path& name) const;
  std::expected<FileId, IoError> id() const;

  // The next entry in the system's order, "." and ".." left out, typed as
  // the listing reports it (links not followed); its level is the caller's.
  // nullopt at the end; an error ends the listing too.
  std::optional<std::expected<DirEntry, IoError>> next_entry();

 private:
  struct Handle;
  explicit Directory(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> m_handle;
};

// True for "." and "..", which a listing holds beside the directory's own
// entries: `name` as the system lists it, char on POSIX, wchar_t on Windows.
template <class Char>
constexpr bool is_dot_or_dot_dot(const Char* name) {
  return name[0] == Char('.') &&
         (name[1] == Char('\0') || (name[1] == Char('.') && name[2] == Char('\0')));
}

// True for the error of an open that failed because the process or the
// system has no handles left (EMFILE, ENFILE; ERROR_TOO_MANY_OPEN_FILES).
bool is_out_of_handles(const IoError& error);

}  // namespace converter::platform
