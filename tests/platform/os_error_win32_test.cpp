// Windows error codes a user can meet map to the kind that says what went
// wrong, and every system error keeps its number and the system's text.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "io_error.hpp"
#include "platform/system.hpp"

namespace converter::platform {
namespace {

TEST(OsError, WindowsCodesMapToTheirKinds) {
  struct Case {
    int code;
    IoErrorKind kind;
  };
  const Case cases[] = {
      {2, IoErrorKind::NotFound},                 // ERROR_FILE_NOT_FOUND
      {3, IoErrorKind::NotFound},                 // ERROR_PATH_NOT_FOUND
      {15, IoErrorKind::NotFound},                // ERROR_INVALID_DRIVE
      {53, IoErrorKind::NotFound},                // ERROR_BAD_NETPATH
      {67, IoErrorKind::NotFound},                // ERROR_BAD_NET_NAME
      {5, IoErrorKind::PermissionDenied},         // ERROR_ACCESS_DENIED
      {1314, IoErrorKind::PermissionDenied},      // ERROR_PRIVILEGE_NOT_HELD
      {1920, IoErrorKind::PermissionDenied},      // ERROR_CANT_ACCESS_FILE
      {225, IoErrorKind::PermissionDenied},       // ERROR_VIRUS_INFECTED
      {32, IoErrorKind::ResourceBusy},            // ERROR_SHARING_VIOLATION
      {33, IoErrorKind::ResourceBusy},            // ERROR_LOCK_VIOLATION
      {170, IoErrorKind::ResourceBusy},           // ERROR_BUSY
      {1224, IoErrorKind::ResourceBusy},          // ERROR_USER_MAPPED_FILE
      {21, IoErrorKind::ResourceBusy},            // ERROR_NOT_READY
      {80, IoErrorKind::AlreadyExists},           // ERROR_FILE_EXISTS
      {183, IoErrorKind::AlreadyExists},          // ERROR_ALREADY_EXISTS
      {112, IoErrorKind::StorageFull},            // ERROR_DISK_FULL
      {39, IoErrorKind::StorageFull},             // ERROR_HANDLE_DISK_FULL
      {1295, IoErrorKind::StorageFull},           // ERROR_DISK_QUOTA_EXCEEDED
      {123, IoErrorKind::InvalidFilename},        // ERROR_INVALID_NAME
      {206, IoErrorKind::InvalidFilename},        // ERROR_FILENAME_EXCED_RANGE
      {161, IoErrorKind::InvalidFilename},        // ERROR_BAD_PATHNAME
      {267, IoErrorKind::NotADirectory},          // ERROR_DIRECTORY
      {145, IoErrorKind::DirectoryNotEmpty},      // ERROR_DIR_NOT_EMPTY
      {19, IoErrorKind::ReadOnlyFilesystem},      // ERROR_WRITE_PROTECT
      {1921, IoErrorKind::FilesystemLoop},        // ERROR_CANT_RESOLVE_FILENAME
      {87, IoErrorKind::InvalidInput},            // ERROR_INVALID_PARAMETER
      {223, IoErrorKind::FileTooLarge},           // ERROR_FILE_TOO_LARGE
      {995, IoErrorKind::Interrupted},            // ERROR_OPERATION_ABORTED
      {8, IoErrorKind::OutOfMemory},              // ERROR_NOT_ENOUGH_MEMORY
      {14, IoErrorKind::OutOfMemory},             // ERROR_OUTOFMEMORY
      {1450, IoErrorKind::OutOfMemory},           // ERROR_NO_SYSTEM_RESOURCES
      {1455, IoErrorKind::OutOfMemory},           // ERROR_COMMITMENT_LIMIT
      {1, IoErrorKind::Unsupported},              // ERROR_INVALID_FUNCTION
      {50, IoErrorKind::Unsupported},             // ERROR_NOT_SUPPORTED
      {120, IoErrorKind::Unsupported},            // ERROR_CALL_NOT_IMPLEMENTED
      {64, IoErrorKind::NetworkDown},             // ERROR_NETNAME_DELETED
      {59, IoErrorKind::NetworkDown},             // ERROR_UNEXP_NET_ERR
      {1222, IoErrorKind::NetworkDown},           // ERROR_NO_NETWORK
      {1231, IoErrorKind::NetworkDown},           // ERROR_NETWORK_UNREACHABLE
      {1117, IoErrorKind::Uncategorized},         // ERROR_IO_DEVICE: says nothing more
      {0x7fff'0000, IoErrorKind::Uncategorized},  // no such code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const IoError error = os_error(c.code);
    EXPECT_TRUE(error.is_os_error());
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(kind_name(error.kind()), kind_name(c.kind));
    EXPECT_TRUE(error.display().ends_with(" (os error " + std::to_string(c.code) + ")"))
        << error.display();
    // The system's own text, without the line end FormatMessage adds.
    EXPECT_FALSE(error.message().empty());
    EXPECT_FALSE(error.message().ends_with('\n')) << error.message();
  }
}

TEST(OsError, LastErrorIsTheThreadsLastWindowsError) {
  ::SetLastError(ERROR_USER_MAPPED_FILE);
  const IoError error = last_os_error();
  EXPECT_EQ(error.code(), 1224);
  EXPECT_EQ(error.kind(), IoErrorKind::ResourceBusy);
}

}  // namespace
}  // namespace converter::platform
#endif
