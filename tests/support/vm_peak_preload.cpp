// Preloaded into the tool (LD_PRELOAD) by the tests of memory that runs out,
// so that their limits follow what the tool itself takes on this machine,
// build and environment: writes the process's peak address space (VmPeak of
// /proc/self/status, in kB) to the file named by QEL_VM_PEAK_FILE, as the
// line "writing <kB>" at the first open(2) or openat(2) of a name beginning
// with "Zusammenfassung" (the files are read and the statistics logged by
// then) and as "end <kB>" when the process ends. Linux only
// (/proc/self/status).
#include <fcntl.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "support/preload_opens.hpp"

namespace {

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

[[gnu::destructor]] void at_end() {
  record_peak("end");
}

}  // namespace

bool test_support::preload::refuse_open(int, const char* name, int) {
  if (is_summary_name(name) && !g_writing_seen.exchange(true)) record_peak("writing");
  return false;
}
