// The errors that both platforms report in the same words when a file is not
// what the run may read or write: the log shows them as they are.
#pragma once

#include <string>
#include <utility>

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

// A summary name that leads through a symbolic link that neither the user
// running the tool nor the owner of the link's folder owns: another user of
// a shared folder may have planted it there to have this user's run write
// into a file of that user's. `message` names the link and its owner.
inline IoError refused_link(std::string message) {
  return IoError::simple(IoErrorKind::PermissionDenied, std::move(message));
}

// True for the error of refused_link: the system's own refusals of an open
// are OS errors.
inline bool is_refused_link(const IoError& error) {
  return !error.is_os_error() && error.kind() == IoErrorKind::PermissionDenied;
}

}  // namespace converter::platform
