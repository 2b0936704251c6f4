// The I/O error value: its user-facing text, its structured form for the log
// and the errors the platform builds from system error numbers.
#include "io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/system.hpp"

namespace converter {
namespace {

// An error built by os() gets its number appended as " (os error N)", so code 2 ends in "(os error
// 2)". One built by simple() has no number, and its display is the message alone.
TEST(IoError, DisplayAddsTheOsErrorNumberOnlyForSystemErrors) {
  EXPECT_EQ(IoError::os(2, IoErrorKind::NotFound, "No such file or directory").display(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::os(28, IoErrorKind::StorageFull, "No space left on device").display(),
            "No space left on device (os error 28)");
  EXPECT_EQ(
      IoError::simple(IoErrorKind::InvalidData, "stream did not contain valid UTF-8").display(),
      "stream did not contain valid UTF-8");
}

// The constructor used decides the record's shape: os() renders as "Os" with a code field,
// simple() as "Error" without one. The kind appears by its enumerator name, unquoted, while the
// message is quoted.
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
  // The input holds real quotes, one backslash, a CR and an LF. The expected value is a raw
  // string, so its backslashes are literal characters: the line break must come out as the four
  // characters \r\n, which keeps the record on one line.
  EXPECT_EQ(IoError::os(5, IoErrorKind::Uncategorized, "a \"b\" \\ c\r\n").debug(),
            R"(Os { code: 5, kind: Uncategorized, message: "a \"b\" \\ c\r\n" })");
}

#ifndef _WIN32
TEST(IoError, SystemErrorsCarryNumberKindAndTheSystemsMessage) {
  struct Case {
    int code;
    IoErrorKind kind;
  };
  // Different numbers may share a kind, as EACCES and EPERM do, so the loop checks the code
  // separately from the kind.
  const Case cases[] = {
      {ENOENT, IoErrorKind::NotFound},        {EACCES, IoErrorKind::PermissionDenied},
      {EPERM, IoErrorKind::PermissionDenied}, {EISDIR, IoErrorKind::IsADirectory},
      {ENOSPC, IoErrorKind::StorageFull},     {ENETDOWN, IoErrorKind::NetworkDown},
      {ESTALE, IoErrorKind::NetworkDown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.code));
    const IoError error = platform::os_error(c.code);
    EXPECT_TRUE(error.is_os_error());
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.kind(), c.kind);
    // message() yields a std::string, so this compares the text and not the pointer strerror
    // returns.
    EXPECT_EQ(error.message(), std::strerror(c.code));
    EXPECT_EQ(error.display(),
              std::string(std::strerror(c.code)) + " (os error " + std::to_string(c.code) + ")");
  }
  EXPECT_EQ(platform::os_error(ENOENT).debug(),
            R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
}
#else
// Windows numbers its errors apart from errno, and words them per version and
// language (wine otherwise again): the form is checked, not the words.
TEST(IoError, SystemErrorsCarryNumberKindAndTheSystemsMessage) {
  struct Case {
    int code;
    IoErrorKind kind;
  };
  // The last entry expects the fallback kind Uncategorized, and the loop still demands a non-empty
  // message for it.
  const Case cases[] = {
      {2, IoErrorKind::NotFound},         {3, IoErrorKind::NotFound},
      {5, IoErrorKind::PermissionDenied}, {32, IoErrorKind::ResourceBusy},
      {80, IoErrorKind::AlreadyExists},   {183, IoErrorKind::AlreadyExists},
      {112, IoErrorKind::StorageFull},    {123, IoErrorKind::InvalidFilename},
      {267, IoErrorKind::NotADirectory},  {8, IoErrorKind::OutOfMemory},
      {14, IoErrorKind::OutOfMemory},     {0x20000001, IoErrorKind::Uncategorized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const IoError error = platform::os_error(c.code);
    EXPECT_TRUE(error.is_os_error());
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.kind(), c.kind);
    const std::string& message = error.message();
    // Must precede the next check: for an empty message find_last_not_of returns npos and size() -
    // 1 wraps to the same value, so that check would pass.
    ASSERT_FALSE(message.empty());
    // Holds only without trailing white space: "abc\r\n" would give 2 against 4.
    EXPECT_EQ(message.find_last_not_of(" \t\r\n"), message.size() - 1) << '"' << message << '"';
    EXPECT_EQ(error.display(), message + " (os error " + std::to_string(c.code) + ")");
  }
  // Only the fixed text around the message is compared, since its wording varies.
  const std::string debug = platform::os_error(2).debug();
  EXPECT_TRUE(debug.starts_with(R"(Os { code: 2, kind: NotFound, message: ")")) << debug;
  EXPECT_TRUE(debug.ends_with("\" }")) << debug;
}
#endif

}  // namespace
}  // namespace converter
