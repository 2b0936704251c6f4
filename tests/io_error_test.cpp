// The I/O error value: its user-facing text, its structured form for the log
// and the errors the platform builds from system error numbers.
#include "io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/system.hpp"

namespace converter {
namespace {

TEST(IoError, DisplayAddsTheOsErrorNumberOnlyForSystemErrors) {
  EXPECT_EQ(IoError::os(2, IoErrorKind::NotFound, "No such file or directory").display(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::os(28, IoErrorKind::StorageFull, "No space left on device").display(),
            "No space left on device (os error 28)");
  EXPECT_EQ(
      IoError::simple(IoErrorKind::InvalidData, "stream did not contain valid UTF-8").display(),
      "stream did not contain valid UTF-8");
}

TEST(IoError, DebugFormIsARecordRendering) {
  EXPECT_EQ(IoError::os(2, IoErrorKind::NotFound, "No such file or directory").debug(),
            R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
  EXPECT_EQ(IoError::os(13, IoErrorKind::PermissionDenied, "Permission denied").debug(),
            R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })");
  EXPECT_EQ(IoError::simple(IoErrorKind::InvalidData, "stream did not contain valid UTF-8").debug(),
            R"(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })");
  EXPECT_EQ(IoError::simple(IoErrorKind::WriteZero, "failed to write whole buffer").debug(),
            R"(Error { kind: WriteZero, message: "failed to write whole buffer" })");
}

TEST(IoError, DebugFormEscapesTheMessage) {
  EXPECT_EQ(IoError::os(5, IoErrorKind::Uncategorized, "a \"b\" \\ c\r\n").debug(),
            R"(Os { code: 5, kind: Uncategorized, message: "a \"b\" \\ c\r\n" })");
}

TEST(IoError, SystemErrorsCarryNumberKindAndTheSystemsMessage) {
  struct Case {
    int code;
    IoErrorKind kind;
  };
  const Case cases[] = {
      {ENOENT, IoErrorKind::NotFound},        {EACCES, IoErrorKind::PermissionDenied},
      {EPERM, IoErrorKind::PermissionDenied}, {EISDIR, IoErrorKind::IsADirectory},
      {ENOSPC, IoErrorKind::StorageFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.code));
    const IoError error = platform::os_error(c.code);
    EXPECT_TRUE(error.is_os_error());
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.message(), std::strerror(c.code));
    EXPECT_EQ(error.display(),
              std::string(std::strerror(c.code)) + " (os error " + std::to_string(c.code) + ")");
  }
  EXPECT_EQ(platform::os_error(ENOENT).debug(),
            R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
}

}  // namespace
}  // namespace converter
