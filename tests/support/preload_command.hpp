// What the libraries that the tests preload into the tool (LD_PRELOAD) share:
// the system's own definition of a call they stand in for, which file a
// descriptor or a name reaches, the test's settings, a report
// of a fault that never came, and the test's shell command run to its end
// from inside one of the tool's calls, so that a change another program
// makes falls exactly there, whatever the machine's load. Linux only
// (/proc/self/fd).
#pragma once

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace test_support::preload {

// The definition of the call `name` that the library's own hides: the
// system's, of type `Call`.
template <class Call>
Call next(const char* name) {
  return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

// True when descriptor `fd` reaches the file of absolute path `path`.
inline bool reaches(int fd, const char* path) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n > 0 && static_cast<size_t>(n) == ::strlen(path) &&
         ::memcmp(target, path, static_cast<size_t>(n)) == 0;
}

// True when `name`, relative to the folder of descriptor `dir_fd` (or to the
// working folder for AT_FDCWD) as the tool passes it to a call, is the
// absolute path `path`. Names are compared as written: a link on the way is
// not followed.
inline bool names(int dir_fd, const char* name, const char* path) {
  std::string full;
  if (name[0] != '/') {
    char folder[PATH_MAX];
    if (dir_fd == AT_FDCWD) {
      if (::getcwd(folder, sizeof folder) == nullptr) return false;
      full = folder;
    } else {
      const std::string link = "/proc/self/fd/" + std::to_string(dir_fd);
      const ssize_t n = ::readlink(link.c_str(), folder, sizeof folder);
      if (n <= 0) return false;
      full.assign(folder, static_cast<size_t>(n));
    }
    full += '/';
  }
  std::string_view rest(name);
  while (rest.starts_with("./")) rest.remove_prefix(2);
  full += rest;
  return full == path;
}

// The number in the setting `name`, or 0 when it is not set.
inline unsigned long long number_setting(const char* name) {
  const char* value = ::getenv(name);
  return value == nullptr ? 0 : ::strtoull(value, nullptr, 10);
}

// Writes `text` to the standard error stream, which the tests expect empty.
inline void say(const char* text) {
  (void)!::write(2, text, ::strlen(text));
}

// Says on the standard error stream that the fault `what` of library `name`
// never came: the test that asked for it would pass without testing
// anything, and fails instead (it expects that stream exact).
inline void never_came(const char* name, const char* what) {
  say(name);
  say(": ");
  say(what);
  say(" never came\n");
}

// Runs `command` in a shell of its own, without the preloaded library, to
// its end; a command that fails is said by `name` on the standard error.
inline void run_command(const char* name, const char* command) {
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
    say(name);
    say(": fork failed\n");
    return;
  }
  if (pid == 0) {
    ::execve(shell, argv, environment.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    say(name);
    say(": the command failed\n");
  }
}

}  // namespace test_support::preload
