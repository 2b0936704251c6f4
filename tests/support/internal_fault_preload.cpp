// Preloaded into the tool (LD_PRELOAD) by the test of a fault the tool has
// no answer for, as a bug would be: its first open(2) of a name beginning
// with "Zusammenfassung" throws std::logic_error("injected fault") instead
// of opening anything. Linux only.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>

#include <atomic>
#include <stdexcept>

namespace {

using OpenCall = int (*)(const char*, int, ...);

std::atomic<bool> g_thrown{false};

int open_with(const char* name, const char* path, int flags, va_list arguments) {
  static const OpenCall call = reinterpret_cast<OpenCall>(::dlsym(RTLD_NEXT, name));
  if (::strncmp(path, "Zusammenfassung", 15) == 0 && !g_thrown.exchange(true)) {
    throw std::logic_error("injected fault");
  }
  const bool takes_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  const mode_t mode = takes_mode ? va_arg(arguments, mode_t) : 0;
  return call(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = open_with("open", path, flags, arguments);
  va_end(arguments);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = open_with("open64", path, flags, arguments);
  va_end(arguments);
  return fd;
}
