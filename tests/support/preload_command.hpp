// What the libraries that the tests preload into the tool (LD_PRELOAD) share:
// which file a descriptor reaches, and the test's shell command run to its
// end from inside one of the tool's calls, so that a change another program
// makes falls exactly there, whatever the machine's load. Linux only
// (/proc/self/fd).
#pragma once

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace test_support::preload {

// True when descriptor `fd` reaches the file of absolute path `path`.
inline bool reaches(int fd, const char* path) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n > 0 && static_cast<size_t>(n) == ::strlen(path) &&
         ::memcmp(target, path, static_cast<size_t>(n)) == 0;
}

// Writes `text` to the standard error stream, which the tests expect empty.
inline void say(const char* text) {
  (void)!::write(2, text, ::strlen(text));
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
