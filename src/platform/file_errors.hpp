// The errors that both platforms report in the same words when a file is not
// what the run may read or write: the log shows them as they are.
#pragma once

#include "io_error.hpp"

namespace converter::platform {

// An input, or the run's own file, that is a pipe, a device or a socket.
inline IoError not_a_regular_file() {
  return IoError::simple(IoErrorKind::InvalidInput, "not a regular file");
}

// An input that became a directory since it was listed.
inline IoError is_a_directory() {
  return IoError::simple(IoErrorKind::IsADirectory, "is a directory");
}

// The run's own file when another name reaches it too: writing it would
// change the file under that name as well.
inline IoError has_other_names() {
  return IoError::simple(IoErrorKind::AlreadyExists, "the file has other names (hard links)");
}

}  // namespace converter::platform
