// Preloaded into the tool (LD_PRELOAD) by the tests of inputs that change
// while they are read: at the first read(2) of the file named by
// QEL_CHANGE_FILE (its absolute path, as /proc/self/fd shows it), at most
// QEL_CHANGE_AFTER_BYTES bytes are read (none when 0 or unset: the change
// comes first), and then the shell command QEL_CHANGE_COMMAND runs to its
// end before that read returns. So the change falls between the tool's open
// of the file and the end of its read, at the byte the test chose, whatever
// the machine's load. A command that fails is reported on the standard error
// stream, which the tests expect empty. Linux only (/proc/self/fd).
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

extern char** environ;

namespace {

using ReadCall = ssize_t (*)(int, void*, size_t);

std::atomic<bool> g_changed{false};

ReadCall real_read() {
  static const ReadCall call = reinterpret_cast<ReadCall>(::dlsym(RTLD_NEXT, "read"));
  return call;
}

bool reaches(int fd, const char* path) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n > 0 && static_cast<size_t>(n) == ::strlen(path) &&
         ::memcmp(target, path, static_cast<size_t>(n)) == 0;
}

void say(const char* text) {
  (void)!::write(2, text, ::strlen(text));
}

// The command in a shell of its own, without this library: whatever it
// reads is read unchanged.
void run_command(const char* command) {
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (::strncmp(*entry, "LD_PRELOAD=", 11) != 0) environment.push_back(*entry);
  }
  environment.push_back(nullptr);
  char shell[] = "/bin/sh";
  char option[] = "-c";
  char* argv[] = {shell, option, const_cast<char*>(command), nullptr};
  const pid_t pid = ::fork();
  if (pid < 0) {
    say("change_on_read: fork failed\n");
    return;
  }
  if (pid == 0) {
    ::execve(shell, argv, environment.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) say("change_on_read: the command failed\n");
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
  run_command(command);
  if (first > 0) return n;
  return real_read()(fd, buffer, count);
}
