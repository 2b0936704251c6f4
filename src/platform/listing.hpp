// One open directory listing: the piece of the directory walk that differs
// per platform. The walk itself (order, depth, the bound on open listings)
// is shared, in dir_walker.cpp.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "platform/fs.hpp"

namespace converter::platform {

class Listing {
 public:
  // Opens the listing of directory `dir`; fails when it cannot be listed.
  static std::expected<Listing, IoError> open(const Path& dir);

  Listing(Listing&&) noexcept;
  Listing& operator=(Listing&&) noexcept;
  ~Listing();

  // The next entry in the system's order, "." and ".." left out, typed as
  // the listing reports it (links not followed), its path joined to `dir`.
  // nullopt at the end; an error ends the listing too.
  std::optional<std::expected<DirEntry, IoError>> next();

 private:
  struct Handle;
  explicit Listing(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> m_handle;
};

// The walk root itself, typed without following a link.
std::expected<DirEntry, IoError> root_entry(const Path& root);

}  // namespace converter::platform
