// The end of a forked child that could not become the program it was to
// run, so that a test's failure says why the program never ran.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

namespace test_support {

// Writes "`what` `name`: errno N" to the child's standard error stream and
// ends it with `status` (127 for a program that cannot be run, as a POSIX
// shell reports it). Only calls that are safe between fork and exec.
[[noreturn]] inline void end_unstarted_child(int status, const char* what, const char* name) {
  const int error = errno;
  char number[16];
  const char* number_end = std::to_chars(number, number + sizeof number, error).ptr;
  const auto say = [](const char* text, std::size_t size) { (void)!::write(2, text, size); };
  say(what, std::strlen(what));
  say(" ", 1);
  say(name, std::strlen(name));
  say(": errno ", 8);
  say(number, static_cast<std::size_t>(number_end - number));
  say("\n", 1);
  ::_exit(status);
}

}  // namespace test_support
