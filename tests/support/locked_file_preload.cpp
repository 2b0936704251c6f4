// Preloaded into the tool (LD_PRELOAD) by the tests of the run's lock: what
// the system tells of the file named by QEL_LOCK_FILE (its absolute path, as
// /proc/self/fd shows it) around its record locks (fcntl(2), classic or
// open-file-description).
// - QEL_LOCK_CONFLICT_ERROR (an errno number): a lock request that does not
//   wait and meets another program's lock fails with that error instead of
//   EAGAIN, as POSIX allows (EACCES).
// - QEL_LOCKED_STATUS_ERROR (an errno number): once the tool holds a write
//   lock on the file, every status query of it (statx, fstat, fstatat, stat,
//   lstat), by descriptor or by name, fails with that error: what the file
//   is can no longer be told.
// A run in which the fault asked for never came says so on the standard
// error stream. Linux only (/proc/self/fd).
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>

#include "support/preload_command.hpp"

namespace {

using test_support::preload::names;
using test_support::preload::next;
using test_support::preload::number_setting;
using test_support::preload::reaches;

std::atomic<bool> g_locked{false};
std::atomic<bool> g_conflict_reported{false};
std::atomic<bool> g_status_refused{false};

bool is_lock_request(int command) {
  return command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK ||
         command == F_OFD_SETLKW;
}

bool does_not_wait(int command) {
  return command == F_SETLK || command == F_OFD_SETLK;
}

// After a lock request of the tool on `fd`: notes a write lock taken on the
// file, and reports a conflict as the test asked.
int after_lock_request(int fd, int command, const void* argument, int result) {
  const char* path = ::getenv("QEL_LOCK_FILE");
  if (path == nullptr || !is_lock_request(command) || argument == nullptr) return result;
  const auto* range = static_cast<const struct flock*>(argument);
  if (range->l_type != F_WRLCK || !reaches(fd, path)) return result;
  if (result == 0) {
    g_locked = true;
    return result;
  }
  const int conflict = static_cast<int>(number_setting("QEL_LOCK_CONFLICT_ERROR"));
  if (conflict != 0 && does_not_wait(command) && errno == EAGAIN) {
    g_conflict_reported = true;
    errno = conflict;
  }
  return result;
}

// True when a status query is to fail: the file is locked, and the query is
// of it, by descriptor (`name` empty with AT_EMPTY_PATH, or -1 for fstat) or
// by name.
bool status_refused(int dir_fd, const char* name, int flags) {
  const char* path = ::getenv("QEL_LOCK_FILE");
  const int error = static_cast<int>(number_setting("QEL_LOCKED_STATUS_ERROR"));
  if (path == nullptr || error == 0 || !g_locked.load()) return false;
  const bool of_descriptor = name == nullptr || (name[0] == '\0' && (flags & AT_EMPTY_PATH) != 0);
  if (of_descriptor ? !reaches(dir_fd, path) : !names(dir_fd, name, path)) return false;
  g_status_refused = true;
  errno = error;
  return true;
}

struct ReportAtExit {
  ~ReportAtExit() {
    if (::getenv("QEL_LOCK_CONFLICT_ERROR") != nullptr && !g_conflict_reported.load()) {
      test_support::preload::never_came("locked_file", "a lock conflict on QEL_LOCK_FILE");
    }
    if (::getenv("QEL_LOCKED_STATUS_ERROR") != nullptr && !g_status_refused.load()) {
      test_support::preload::never_came("locked_file", "a status query of the locked file");
    }
  }
} g_report;

}  // namespace

extern "C" int fcntl(int fd, int command, ...) {
  static const auto real = next<int (*)(int, int, ...)>("fcntl");
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return after_lock_request(fd, command, argument, real(fd, command, argument));
}

extern "C" int fcntl64(int fd, int command, ...) {
  static const auto real = next<int (*)(int, int, ...)>("fcntl64");
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return after_lock_request(fd, command, argument, real(fd, command, argument));
}

extern "C" int statx(int dir_fd, const char* name, int flags, unsigned int mask,
                     struct statx* info) {
  static const auto real =
      next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
  return status_refused(dir_fd, name, flags) ? -1 : real(dir_fd, name, flags, mask, info);
}

extern "C" int fstat(int fd, struct stat* info) {
  static const auto real = next<int (*)(int, struct stat*)>("fstat");
  return status_refused(fd, nullptr, 0) ? -1 : real(fd, info);
}

extern "C" int fstat64(int fd, struct stat64* info) {
  static const auto real = next<int (*)(int, struct stat64*)>("fstat64");
  return status_refused(fd, nullptr, 0) ? -1 : real(fd, info);
}

extern "C" int fstatat(int dir_fd, const char* name, struct stat* info, int flags) {
  static const auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return status_refused(dir_fd, name, flags) ? -1 : real(dir_fd, name, info, flags);
}

extern "C" int fstatat64(int dir_fd, const char* name, struct stat64* info, int flags) {
  static const auto real = next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  return status_refused(dir_fd, name, flags) ? -1 : real(dir_fd, name, info, flags);
}

extern "C" int stat(const char* name, struct stat* info) {
  static const auto real = next<int (*)(const char*, struct stat*)>("stat");
  return status_refused(AT_FDCWD, name, 0) ? -1 : real(name, info);
}

extern "C" int stat64(const char* name, struct stat64* info) {
  static const auto real = next<int (*)(const char*, struct stat64*)>("stat64");
  return status_refused(AT_FDCWD, name, 0) ? -1 : real(name, info);
}

extern "C" int lstat(const char* name, struct stat* info) {
  static const auto real = next<int (*)(const char*, struct stat*)>("lstat");
  return status_refused(AT_FDCWD, name, 0) ? -1 : real(name, info);
}

extern "C" int lstat64(const char* name, struct stat64* info) {
  static const auto real = next<int (*)(const char*, struct stat64*)>("lstat64");
  return status_refused(AT_FDCWD, name, 0) ? -1 : real(name, info);
}
