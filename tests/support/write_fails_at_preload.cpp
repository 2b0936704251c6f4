// Preloaded into the tool (LD_PRELOAD) by the tests of writes that fail: the
// file named by QEL_WRITE_FILE (its absolute path, as /proc/self/fd shows it)
// takes no byte from offset QEL_WRITE_AT on, as a disk that is full there. A
// write(2) that starts there or beyond fails with the errno number
// QEL_WRITE_ERROR and writes nothing; one that starts before it and would go
// beyond writes only up to it (a short write, as the system gives it), so the
// next write starts there. With QEL_WRITE_ONCE=1 only the first such write
// fails and every later one is made (an interrupted write, EINTR). Whatever
// the tool's writes are, the fault falls at the byte the test names. A run
// in which no write reached that byte says so on the standard error stream.
// Linux only (/proc/self/fd).
#include <errno.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

#include "support/preload_command.hpp"

namespace {

using WriteCall = ssize_t (*)(int, const void*, size_t);
using test_support::preload::number_setting;

std::atomic<bool> g_failed{false};

WriteCall real_write() {
  static const WriteCall call = test_support::preload::next<WriteCall>("write");
  return call;
}

struct ReportAtExit {
  ~ReportAtExit() {
    if (::getenv("QEL_WRITE_FILE") == nullptr || g_failed.load()) return;
    test_support::preload::never_came("write_fails_at", "a write that reaches QEL_WRITE_AT");
  }
} g_report;

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  const char* path = ::getenv("QEL_WRITE_FILE");
  const bool once = number_setting("QEL_WRITE_ONCE") != 0;
  if (path == nullptr || count == 0 || (once && g_failed.load()) ||
      !test_support::preload::reaches(fd, path)) {
    return real_write()(fd, buffer, count);
  }
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  const auto full = static_cast<off_t>(number_setting("QEL_WRITE_AT"));
  if (at < 0) return real_write()(fd, buffer, count);
  if (at < full) {
    const auto room = static_cast<size_t>(full - at);
    return real_write()(fd, buffer, count < room ? count : room);
  }
  if (once && g_failed.exchange(true)) return real_write()(fd, buffer, count);
  g_failed = true;
  errno = static_cast<int>(number_setting("QEL_WRITE_ERROR"));
  return -1;
}
