// The parts of OutputFile::cut that differ per platform (fs_posix.cpp,
// fs_win32.cpp); the cut itself (output_cut.cpp) takes them in its order
// once.
#pragma once

#include <cstdint>
#include <expected>

#include "io_error.hpp"
#include "platform/fs.hpp"

namespace converter::platform::cut_parts {

// `path` opened again for writing by its name, as it is: never cut, never
// created, and through links only as `links` says (a summary's own links,
// as OutputFile::open_existing follows them, or none at all). What it
// reaches is the caller's to check before anything of it is cut.
std::expected<std::intptr_t, IoError> open_again(const Path& path, OutputFile::Links links);

// A new handle of the file that `handle` is open on, that file emptied
// through the handle, never through a name, so that no other file can be
// cut whatever happens to the name meanwhile.
std::expected<std::intptr_t, IoError> emptied_again(std::intptr_t handle);

}  // namespace converter::platform::cut_parts
