// The I/O error value that file operations hand back: either an error the
// operating system reported (with its number) or one the tool detected itself.
#pragma once

#include <string>
#include <string_view>

namespace converter {

// Broad classes of I/O failure, independent of the platform's error numbers.
enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  IsADirectory,
  NotADirectory,
  DirectoryNotEmpty,
  StorageFull,
  ReadOnlyFilesystem,
  FilesystemLoop,
  InvalidInput,
  InvalidData,
  InvalidFilename,
  FileTooLarge,
  ResourceBusy,
  Interrupted,
  WouldBlock,
  WriteZero,
  OutOfMemory,
  Unsupported,
  // The network under a file on a share went away (connection lost, no
  // network): neither the file's absence nor another program's hold on it.
  NetworkDown,
  Uncategorized,
};

std::string_view kind_name(IoErrorKind kind);

class IoError;

// The error of an input that does not fit into the memory the run may use,
// whether its bytes or the room to file its lines ran out: OutOfMemory,
// "not enough memory to read the file".
IoError out_of_memory_reading_file();

class IoError {
 public:
  // An error the operating system reported: `code` is its error number and
  // `message` its text for that number, without a trailing line end.
  static IoError os(int code, IoErrorKind kind, std::string message);
  // An error detected by the tool itself, such as invalid UTF-8 content.
  static IoError simple(IoErrorKind kind, std::string message);

  bool is_os_error() const { return m_is_os; }
  int code() const { return m_code; }
  IoErrorKind kind() const { return m_kind; }
  const std::string& message() const { return m_message; }

  // User-facing text: the message, and " (os error N)" for a system error.
  std::string display() const;
  // Structured form for the log, e.g.
  // Os { code: 2, kind: NotFound, message: "No such file or directory" }.
  std::string debug() const;

 private:
  IoError(bool is_os, int code, IoErrorKind kind, std::string message);

  bool m_is_os;
  int m_code;
  IoErrorKind m_kind;
  std::string m_message;
};

}  // namespace converter
