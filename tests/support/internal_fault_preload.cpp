// Preloaded into the tool (LD_PRELOAD) by the test of a fault the tool has
// no answer for, as a bug would be: its first open(2) or openat(2) of a name
// beginning with "Zusammenfassung" throws std::logic_error("injected fault")
// instead of opening anything. Linux only.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>

#include <atomic>
#include <stdexcept>

namespace {

using OpenCall = int (*)(const char*, int, ...);
using OpenAtCall = int (*)(int, const char*, int, ...);

std::atomic<bool> g_thrown{false};

// The mode argument that `flags` call for, from the open's variable
// arguments.
mode_t mode_of(int flags, va_list arguments) {
  const bool takes_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return takes_mode ? va_arg(arguments, mode_t) : 0;
}

void seen(const char* path) {
  if (::strncmp(path, "Zusammenfassung", 15) == 0 && !g_thrown.exchange(true)) {
    throw std::logic_error("injected fault");
  }
}

template <class Call>
Call real(const char* name) {
  return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  static const auto call = real<OpenCall>("open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  seen(path);
  return call(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  static const auto call = real<OpenCall>("open64");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  seen(path);
  return call(path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
  static const auto call = real<OpenAtCall>("openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  seen(path);
  return call(folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
  static const auto call = real<OpenAtCall>("openat64");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  seen(path);
  return call(folder, path, flags, mode);
}
