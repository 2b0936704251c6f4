// Preloaded into the tool (LD_PRELOAD) by the tests of cuts that fail: the
// first ftruncate(2) of the file named by QEL_CUT_FILE (its absolute path, as
// /proc/self/fd shows it) is not made; the shell command QEL_CUT_COMMAND, if
// set, runs to its end, and the call fails with EIO, as smbnetfs fails the
// cut of an open file. So another program's change to the folder falls
// between the failed cut and what the tool does next, whatever the machine's
// load. With QEL_CUT_REOPEN_ERROR (an errno number), every open of that
// file with truncation (O_TRUNC) after the failed cut, by its name or through
// /proc/self/fd, fails with that error instead of being made: a file that
// can be cut neither open nor by opening it again. Every other call, and every later cut of that
// file, is made as asked. Linux only (/proc/self/fd).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/types.h>

#include <atomic>
#include <string_view>

#include "support/preload_command.hpp"
#include "support/preload_opens.hpp"

namespace {

using CutCall = int (*)(int, off_t);

std::atomic<bool> g_failed{false};
std::atomic<bool> g_reopen_refused{false};

// True when `name` (relative to `dir_fd`) reaches the file at `path`: by
// that name, or through /proc/self/fd/N of a descriptor open on it.
bool opens(int dir_fd, const char* name, const char* path) {
  constexpr std::string_view SELF = "/proc/self/fd/";
  const std::string_view asked(name);
  if (asked.starts_with(SELF)) {
    return test_support::preload::reaches(::atoi(name + SELF.size()), path);
  }
  return test_support::preload::names(dir_fd, name, path);
}

struct ReportAtExit {
  ~ReportAtExit() {
    if (::getenv("QEL_CUT_REOPEN_ERROR") == nullptr || g_reopen_refused.load()) return;
    test_support::preload::never_came("cut_fails", "the open with truncation after the failed cut");
  }
} g_report;

}  // namespace

extern "C" int ftruncate(int fd, off_t length) {
  static const CutCall real = test_support::preload::next<CutCall>("ftruncate");
  const char* path = ::getenv("QEL_CUT_FILE");
  if (path == nullptr || g_failed.load() || !test_support::preload::reaches(fd, path) ||
      g_failed.exchange(true)) {
    return real(fd, length);
  }
  if (const char* command = ::getenv("QEL_CUT_COMMAND"); command != nullptr) {
    test_support::preload::run_command("cut_fails", command);
  }
  errno = EIO;
  return -1;
}

// A truncating open of the file whose cut failed is refused.
bool test_support::preload::refuse_open(int dir_fd, const char* name, int flags) {
  const char* path = ::getenv("QEL_CUT_FILE");
  const int error = static_cast<int>(number_setting("QEL_CUT_REOPEN_ERROR"));
  if (path == nullptr || error == 0 || !g_failed.load() || (flags & O_TRUNC) == 0 ||
      !opens(dir_fd, name, path)) {
    return false;
  }
  g_reopen_refused = true;
  errno = error;
  return true;
}
