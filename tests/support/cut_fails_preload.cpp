// Preloaded into the tool (LD_PRELOAD) by the tests of cuts that fail: the
// first ftruncate(2) of the file named by QEL_CUT_FILE (its absolute path, as
// /proc/self/fd shows it) is not made; the shell command QEL_CUT_COMMAND runs
// to its end, and the call fails with EIO, as smbnetfs fails the cut of an
// open file. So another program's change to the folder falls between the
// failed cut and what the tool does next, whatever the machine's load.
// Every other call, and every later cut of that file, is made as asked.
// Linux only (/proc/self/fd).
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/types.h>

#include <atomic>

#include "support/preload_command.hpp"

namespace {

using CutCall = int (*)(int, off_t);

std::atomic<bool> g_failed{false};

CutCall real_ftruncate() {
  static const CutCall call = reinterpret_cast<CutCall>(::dlsym(RTLD_NEXT, "ftruncate"));
  return call;
}

}  // namespace

extern "C" int ftruncate(int fd, off_t length) {
  const char* path = ::getenv("QEL_CUT_FILE");
  const char* command = ::getenv("QEL_CUT_COMMAND");
  if (path == nullptr || command == nullptr || g_failed.load() ||
      !test_support::preload::reaches(fd, path) || g_failed.exchange(true)) {
    return real_ftruncate()(fd, length);
  }
  test_support::preload::run_command("cut_fails", command);
  errno = EIO;
  return -1;
}
