/*
 * Builds I/O error values and turns them into two texts, one for the user and one for the log.
 * Both factories pass through the private constructor, and the flag they set there decides whether
 * a text shows the error number. The kind appears only in the log form.
 */
#include "io_error.hpp"

#include <utility>

#include "text.hpp"

namespace converter {

// The views point at string literals, so they outlive the error they describe.
std::string_view kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound:
      return "NotFound";
    case IoErrorKind::PermissionDenied:
      return "PermissionDenied";
    case IoErrorKind::AlreadyExists:
      return "AlreadyExists";
    case IoErrorKind::IsADirectory:
      return "IsADirectory";
    case IoErrorKind::NotADirectory:
      return "NotADirectory";
    case IoErrorKind::DirectoryNotEmpty:
      return "DirectoryNotEmpty";
    case IoErrorKind::StorageFull:
      return "StorageFull";
    case IoErrorKind::ReadOnlyFilesystem:
      return "ReadOnlyFilesystem";
    case IoErrorKind::FilesystemLoop:
      return "FilesystemLoop";
    case IoErrorKind::InvalidInput:
      return "InvalidInput";
    case IoErrorKind::InvalidData:
      return "InvalidData";
    case IoErrorKind::InvalidFilename:
      return "InvalidFilename";
    case IoErrorKind::FileTooLarge:
      return "FileTooLarge";
    case IoErrorKind::ResourceBusy:
      return "ResourceBusy";
    case IoErrorKind::Interrupted:
      return "Interrupted";
    case IoErrorKind::WouldBlock:
      return "WouldBlock";
    case IoErrorKind::WriteZero:
      return "WriteZero";
    case IoErrorKind::OutOfMemory:
      return "OutOfMemory";
    case IoErrorKind::Unsupported:
      return "Unsupported";
    case IoErrorKind::NetworkDown:
      return "NetworkDown";
    case IoErrorKind::Uncategorized:
      return "Uncategorized";
  }
  // Reached only by a value outside the enumerators, which a cast can make; running off the end
  // here would be undefined behaviour.
  return "Uncategorized";
}

IoError::IoError(bool is_os, int code, IoErrorKind kind, std::string message)
    : m_is_os(is_os), m_code(code), m_kind(kind), m_message(std::move(message)) {}

IoError IoError::os(int code, IoErrorKind kind, std::string message) {
  return IoError(true, code, kind, std::move(message));
}

IoError IoError::simple(IoErrorKind kind, std::string message) {
  // The 0 only fills the field: neither text prints the code while the flag is false.
  return IoError(false, 0, kind, std::move(message));
}

IoError out_of_memory_reading_file() {
  return IoError::simple(IoErrorKind::OutOfMemory, "not enough memory to read the file");
}

std::string IoError::display() const {
  if (!m_is_os) return m_message;
  // Code 2 with "No such file or directory" gives "No such file or directory (os error 2)".
  return m_message + " (os error " + std::to_string(m_code) + ")";
}

std::string IoError::debug() const {
  std::string out;
  if (m_is_os) {
    out = "Os { code: " + std::to_string(m_code) + ", kind: ";
  } else {
    // For example: Error { kind: InvalidInput, message: "not listed as a file" }.
    out = "Error { kind: ";
  }
  out += kind_name(m_kind);
  out += ", message: ";
  out += text::debug_quoted(m_message);
  out += " }";
  return out;
}

}  // namespace converter
