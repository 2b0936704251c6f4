// Preloaded into the tool (LD_PRELOAD) by the tests of inputs that change
// while they are read: at the first read(2) of the file named by
// QEL_CHANGE_FILE (its absolute path, as /proc/self/fd shows it), at most
// QEL_CHANGE_AFTER_BYTES bytes are read (none when 0 or unset: the change
// comes first), and then the shell command QEL_CHANGE_COMMAND runs to its
// end before that read returns. So the change falls between the tool's open
// of the file and the end of its read, at the byte the test chose, whatever
// the machine's load. A command that fails is reported on the standard error
// stream, which the tests expect empty. Linux only (/proc/self/fd).
#include <stdlib.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>

#include "support/preload_command.hpp"

namespace {

using ReadCall = ssize_t (*)(int, void*, size_t);
using test_support::preload::reaches;

std::atomic<bool> g_changed{false};

ReadCall real_read() {
  static const ReadCall call = test_support::preload::next<ReadCall>("read");
  return call;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  const char* path = ::getenv("QEL_CHANGE_FILE");
  const char* command = ::getenv("QEL_CHANGE_COMMAND");
  if (path == nullptr || command == nullptr || g_changed.load() || !reaches(fd, path)) {
    return real_read()(fd, buffer, count);
  }
  if (g_changed.exchange(true)) return real_read()(fd, buffer, count);
  const char* after = ::getenv("QEL_CHANGE_AFTER_BYTES");
  const size_t first = after == nullptr ? 0 : ::strtoull(after, nullptr, 10);
  ssize_t n = 0;
  if (first > 0) {
    n = real_read()(fd, buffer, std::min(count, first));
    if (n < 0) return n;
  }
  test_support::preload::run_command("change_on_read", command);
  if (first > 0) return n;
  return real_read()(fd, buffer, count);
}
