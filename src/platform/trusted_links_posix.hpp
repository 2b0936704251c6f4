// Opening a summary by its name through symbolic links that the folder's
// other users cannot have planted (trusted_links_posix.cpp).
#pragma once

#include <expected>

#include "io_error.hpp"
#include "platform/fs.hpp"

namespace converter::platform {

// Opens `path` with `flags` (the open(2) flags of an output file, O_CREAT or
// not), following each symbolic link on the way only when it belongs to the
// user running the tool or to the owner of the folder that holds it: the
// rule the kernel applies to links in sticky folders, applied in every
// folder, so that a link another user planted in a shared folder leads
// nowhere. Such a link is refused (refused_link) before anything is opened
// through it. Each link is checked on the link itself and its own text is
// read from the same open link, so that no link swapped in between the
// check and the open is followed. A name that is no link costs one open, as
// without the check.
std::expected<int, IoError> open_through_trusted_links(const Path& path, int flags);

}  // namespace converter::platform
