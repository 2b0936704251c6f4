// POSIX side of the process services: console writes, local time, errno texts.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "platform/system.hpp"
#include "platform/write_all.hpp"

namespace converter::platform {
namespace {

// strerror_r comes in two forms: GNU returns the text (which may be a static
// string instead of `buffer`), XSI fills `buffer` and returns 0 or an error.
[[maybe_unused]] const char* error_text(const char* gnu_result, const char*) {
  return gnu_result;
}
[[maybe_unused]] const char* error_text(int xsi_result, const char* buffer) {
  return xsi_result == 0 ? buffer : "Unknown error";
}

IoErrorKind kind_of(int code) {
  switch (code) {
    case ENOENT:
      return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    case EISDIR:
      return IoErrorKind::IsADirectory;
    case ENOTDIR:
      return IoErrorKind::NotADirectory;
    case ENOTEMPTY:
      return IoErrorKind::DirectoryNotEmpty;
    case ENOSPC:
    case EDQUOT:
      return IoErrorKind::StorageFull;
    case EROFS:
      return IoErrorKind::ReadOnlyFilesystem;
    case ELOOP:
      return IoErrorKind::FilesystemLoop;
    case EINVAL:
      return IoErrorKind::InvalidInput;
    case ENAMETOOLONG:
      return IoErrorKind::InvalidFilename;
    case EFBIG:
      return IoErrorKind::FileTooLarge;
    case EBUSY:
    case ETXTBSY:
      return IoErrorKind::ResourceBusy;
    case EINTR:
      return IoErrorKind::Interrupted;
    case EAGAIN:
      return IoErrorKind::WouldBlock;
    case ENOMEM:
      return IoErrorKind::OutOfMemory;
    // A share whose server or connection went away (NFS, SMB mounts).
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case EHOSTUNREACH:
    case ESTALE:
      return IoErrorKind::NetworkDown;
    case ENOSYS:
    case EOPNOTSUPP:
      return IoErrorKind::Unsupported;
    default:
      return IoErrorKind::Uncategorized;
  }
}

}  // namespace

void prepare_process() {
  // A standard stream the tool was started without is opened on /dev/null:
  // else the next file opened (log.txt, a summary) would get its number, and
  // the console copy of the log would be written into that file.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The system gives the lowest free number, and the streams below `fd`
    // are open (or were just opened here): the new descriptor is `fd`.
    // Where this user may not write /dev/null (some containers make it
    // 0644), it is opened for reading: a stream whose writes fail keeps the
    // number from the run's files just as well.
    if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) < 0) {
      (void)::open("/dev/null", O_RDONLY);
    }
  }
  // A closed standard output must not kill the run, nor a file size limit:
  // the write then fails with EPIPE or EFBIG and is reported like any other.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  // The local time zone is read from its file at the first conversion and
  // kept: loaded now, while descriptors are free. Loaded at the first log
  // line, after the run's lock and log.txt, a descriptor limit of 4 or 5
  // leaves none for the zone file, and every stamp would silently be UTC.
  ::tzset();
  // No thread of the tool is ever cancelled, so the type of cancellation
  // decides nothing but the C library's bookkeeping: once the logger's
  // flusher runs, glibc brackets every read, write, open and close with two
  // atomic updates of the thread's cancellation state, unless the thread's
  // type is asynchronous already: about 5 ns less per write, 11 ms of the
  // 2.26 million summary lines of 200 MB (bench/README.md).
  int previous_type = 0;
  (void)::pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &previous_type);
}

namespace {

// Only a failure's error value can take memory, and it is not kept.
bool write_std(int fd, std::string_view text) noexcept {
  try {
    return write_all(fd, text).has_value();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

bool write_stdout(std::string_view text) noexcept {
  return write_std(STDOUT_FILENO, text);
}
bool write_stderr(std::string_view text) noexcept {
  return write_std(STDERR_FILENO, text);
}

std::tm local_time(std::time_t when) {
  std::tm result{};
  ::localtime_r(&when, &result);
  return result;
}

IoError os_error(int code) {
  char buffer[256] = "";
  const char* message = error_text(::strerror_r(code, buffer, sizeof buffer), buffer);
  return IoError::os(code, kind_of(code), message);
}

IoError last_os_error() {
  return os_error(errno);
}

// No window closes with the process here: nothing to wait for.
ConsoleFacts console_facts() {
  return {};
}

void wait_for_enter() {}

}  // namespace converter::platform
