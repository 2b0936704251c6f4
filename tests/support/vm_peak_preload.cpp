// Preloaded into the tool (LD_PRELOAD) by the tests of memory that runs out,
// so that their limits follow what the tool itself takes on this machine,
// build and environment: writes the process's peak address space (VmPeak of
// /proc/self/status, in kB) to the file named by QEL_VM_PEAK_FILE, as the
// line "writing <kB>" at the first open(2) or openat(2) of a name beginning
// with "Zusammenfassung" (the files are read and the statistics logged by
// then) and as "end <kB>" when the process ends. Linux only
// (/proc/self/status).
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace {

using OpenCall = int (*)(const char*, int, ...);
using OpenAtCall = int (*)(int, const char*, int, ...);

std::atomic<bool> g_writing_seen{false};

// Appends "<label> <VmPeak in kB>\n" to the file named by QEL_VM_PEAK_FILE.
// Allocates nothing: the tool may be out of memory.
void record_peak(std::string_view label) {
  const char* file = ::getenv("QEL_VM_PEAK_FILE");
  if (file == nullptr) return;
  char status[8192];
  const int in = ::openat(AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  const ssize_t n = ::read(in, status, sizeof status - 1);
  ::close(in);
  if (n <= 0) return;
  const std::string_view text(status, static_cast<std::size_t>(n));
  const std::size_t at = text.find("VmPeak:");
  if (at == std::string_view::npos) return;
  const char* digits = text.data() + at + 7;
  while (*digits == ' ' || *digits == '\t') ++digits;
  long kb = 0;
  std::from_chars(digits, text.data() + text.size(), kb);
  char line[64];
  char* end = line;
  end = std::copy(label.begin(), label.end(), end);
  *end++ = ' ';
  end = std::to_chars(end, line + sizeof line - 1, kb).ptr;
  *end++ = '\n';
  const int out = ::openat(AT_FDCWD, file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return;
  (void)!::write(out, line, static_cast<std::size_t>(end - line));
  ::close(out);
}

bool is_summary_name(const char* path) {
  return ::strncmp(path, "Zusammenfassung", 15) == 0;
}

// The mode argument that `flags` call for, from the open's variable
// arguments.
mode_t mode_of(int flags, va_list arguments) {
  const bool takes_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return takes_mode ? va_arg(arguments, mode_t) : 0;
}

void seen(const char* path) {
  if (is_summary_name(path) && !g_writing_seen.exchange(true)) record_peak("writing");
}

[[gnu::destructor]] void at_end() {
  record_peak("end");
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
