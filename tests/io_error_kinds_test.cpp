// Every kind of I/O error by the name the log shows for it, and on POSIX the
// kind each system error number the tool can meet is shown as.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "io_error.hpp"
#include "platform/system.hpp"

namespace converter {
namespace {

struct Named {
  IoErrorKind kind;
  const char* name;
};

const std::vector<Named> KINDS = {
    {IoErrorKind::NotFound, "NotFound"},
    {IoErrorKind::PermissionDenied, "PermissionDenied"},
    {IoErrorKind::AlreadyExists, "AlreadyExists"},
    {IoErrorKind::IsADirectory, "IsADirectory"},
    {IoErrorKind::NotADirectory, "NotADirectory"},
    {IoErrorKind::DirectoryNotEmpty, "DirectoryNotEmpty"},
    {IoErrorKind::StorageFull, "StorageFull"},
    {IoErrorKind::ReadOnlyFilesystem, "ReadOnlyFilesystem"},
    {IoErrorKind::FilesystemLoop, "FilesystemLoop"},
    {IoErrorKind::InvalidInput, "InvalidInput"},
    {IoErrorKind::InvalidData, "InvalidData"},
    {IoErrorKind::InvalidFilename, "InvalidFilename"},
    {IoErrorKind::FileTooLarge, "FileTooLarge"},
    {IoErrorKind::ResourceBusy, "ResourceBusy"},
    {IoErrorKind::Interrupted, "Interrupted"},
    {IoErrorKind::WouldBlock, "WouldBlock"},
    {IoErrorKind::WriteZero, "WriteZero"},
    {IoErrorKind::OutOfMemory, "OutOfMemory"},
    {IoErrorKind::Unsupported, "Unsupported"},
    {IoErrorKind::NetworkDown, "NetworkDown"},
    {IoErrorKind::Uncategorized, "Uncategorized"},
};

TEST(IoErrorKinds, EachKindHasItsOwnNameInTheLog) {
  for (const Named& k : KINDS) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(kind_name(k.kind), k.name);
    EXPECT_EQ(IoError::simple(k.kind, "m").debug(),
              std::string("Error { kind: ") + k.name + ", message: \"m\" }");
  }
}

#ifndef _WIN32
TEST(IoErrorKinds, EachSystemErrorNumberIsShownAsItsKind) {
  struct Case {
    int code;
    IoErrorKind kind;
  };
  const std::vector<Case> cases = {
      {ENOENT, IoErrorKind::NotFound},
      {EACCES, IoErrorKind::PermissionDenied},
      {EPERM, IoErrorKind::PermissionDenied},
      {EEXIST, IoErrorKind::AlreadyExists},
      {EISDIR, IoErrorKind::IsADirectory},
      {ENOTDIR, IoErrorKind::NotADirectory},
      {ENOTEMPTY, IoErrorKind::DirectoryNotEmpty},
      {ENOSPC, IoErrorKind::StorageFull},
      {EDQUOT, IoErrorKind::StorageFull},
      {EROFS, IoErrorKind::ReadOnlyFilesystem},
      {ELOOP, IoErrorKind::FilesystemLoop},
      {EINVAL, IoErrorKind::InvalidInput},
      {ENAMETOOLONG, IoErrorKind::InvalidFilename},
      {EFBIG, IoErrorKind::FileTooLarge},
      {EBUSY, IoErrorKind::ResourceBusy},
      {ETXTBSY, IoErrorKind::ResourceBusy},
      {EINTR, IoErrorKind::Interrupted},
      // An input another program holds a lease on (a share's server, for
      // one) refuses an open that does not wait.
      {EAGAIN, IoErrorKind::WouldBlock},
      {ENOMEM, IoErrorKind::OutOfMemory},
      {ENETDOWN, IoErrorKind::NetworkDown},
      {ENETUNREACH, IoErrorKind::NetworkDown},
      {ENETRESET, IoErrorKind::NetworkDown},
      {ECONNABORTED, IoErrorKind::NetworkDown},
      {ECONNRESET, IoErrorKind::NetworkDown},
      {EHOSTUNREACH, IoErrorKind::NetworkDown},
      {ESTALE, IoErrorKind::NetworkDown},
      {ENOSYS, IoErrorKind::Unsupported},
      {EOPNOTSUPP, IoErrorKind::Unsupported},
      {EIO, IoErrorKind::Uncategorized},
      {EXDEV, IoErrorKind::Uncategorized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.code));
    EXPECT_EQ(platform::os_error(c.code).kind(), c.kind);
  }
}
#endif

}  // namespace
}  // namespace converter
