// The open(2) family for a library preloaded into the tool (LD_PRELOAD):
// open, open64, openat and openat64, each asking the library's
// refuse_open first and then making the system's call as asked. The tool
// reaches files by any of the four, so a library that watches opens sees
// every one. Include it in exactly one file of the library, which defines
// refuse_open. Linux only.
#pragma once

#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

#include "support/preload_command.hpp"

namespace test_support::preload {

// Defined by the library: true when the open of `name` (relative to `dir_fd`,
// AT_FDCWD for open and open64) with `flags` is not to be made; errno then
// tells why. It may also only note the open, or throw where the test means a
// fault the tool has no answer for.
bool refuse_open(int dir_fd, const char* name, int flags);

// The mode argument that `flags` call for, from the open's variable
// arguments: present when the open may create a file (O_TMPFILE holds
// O_DIRECTORY's bit, which alone takes no mode).
inline mode_t open_mode(int flags, va_list arguments) {
  const bool takes_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return takes_mode ? va_arg(arguments, mode_t) : 0;
}

}  // namespace test_support::preload

#define TEST_SUPPORT_PRELOAD_OPEN(call)                                                          \
  extern "C" int call(const char* name, int flags, ...) {                                        \
    static const auto real = test_support::preload::next<int (*)(const char*, int, ...)>(#call); \
    va_list arguments;                                                                           \
    va_start(arguments, flags);                                                                  \
    const mode_t mode = test_support::preload::open_mode(flags, arguments);                      \
    va_end(arguments);                                                                           \
    if (test_support::preload::refuse_open(AT_FDCWD, name, flags)) return -1;                    \
    return real(name, flags, mode);                                                              \
  }

#define TEST_SUPPORT_PRELOAD_OPENAT(call)                                        \
  extern "C" int call(int dir_fd, const char* name, int flags, ...) {            \
    static const auto real =                                                     \
        test_support::preload::next<int (*)(int, const char*, int, ...)>(#call); \
    va_list arguments;                                                           \
    va_start(arguments, flags);                                                  \
    const mode_t mode = test_support::preload::open_mode(flags, arguments);      \
    va_end(arguments);                                                           \
    if (test_support::preload::refuse_open(dir_fd, name, flags)) return -1;      \
    return real(dir_fd, name, flags, mode);                                      \
  }

TEST_SUPPORT_PRELOAD_OPEN(open)
TEST_SUPPORT_PRELOAD_OPEN(open64)
TEST_SUPPORT_PRELOAD_OPENAT(openat)
TEST_SUPPORT_PRELOAD_OPENAT(openat64)

#undef TEST_SUPPORT_PRELOAD_OPEN
#undef TEST_SUPPORT_PRELOAD_OPENAT
