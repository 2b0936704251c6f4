// Preloaded into the tool (LD_PRELOAD) by the tests of folder listings that
// fail: every listing of the folder named by QEL_LISTING_DIR (its absolute
// path, as /proc/self/fd shows it) breaks off with EIO, at its start when
// QEL_LISTING_BREAKS is "start" (its first readdir(3) fails), or at its end
// when it is "end" (it gives all its entries, and then fails where it would
// have ended). Each later read of a broken listing fails again. At the first
// break the shell command QEL_LISTING_COMMAND, if set, runs to its end in the
// tool's folder before the failure returns: a change of the tree that falls
// exactly there. Where the walk meets the break (while it reads the folder,
// or while it reads a listing ahead before closing it) is the walk's own
// affair. A run in which the listing never broke off says so on the standard
// error stream. Linux only (/proc/self/fd).
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "support/preload_command.hpp"

namespace {

std::atomic<bool> g_broke{false};

struct ReportAtExit {
  ~ReportAtExit() {
    if (::getenv("QEL_LISTING_DIR") == nullptr || g_broke.load()) return;
    test_support::preload::never_came("listing_breaks_off", "the break of QEL_LISTING_DIR");
  }
} g_report;

// The failure of a listing that breaks off here, after the command.
template <class Entry>
Entry* break_off() {
  if (!g_broke.exchange(true)) {
    if (const char* command = ::getenv("QEL_LISTING_COMMAND"); command != nullptr) {
      test_support::preload::run_command("listing_breaks_off", command);
    }
  }
  errno = EIO;
  return nullptr;
}

template <class Entry>
Entry* next_entry(DIR* listing, const char* name) {
  using ReadCall = Entry* (*)(DIR*);
  static const auto real = test_support::preload::next<ReadCall>(name);
  const char* path = ::getenv("QEL_LISTING_DIR");
  const char* where = ::getenv("QEL_LISTING_BREAKS");
  if (path == nullptr || where == nullptr ||
      !test_support::preload::reaches(::dirfd(listing), path)) {
    return real(listing);
  }
  if (::strcmp(where, "start") == 0) return break_off<Entry>();
  const int before = errno;
  errno = 0;
  Entry* entry = real(listing);
  if (entry != nullptr || errno != 0) return entry;
  errno = before;
  return break_off<Entry>();
}

}  // namespace

extern "C" struct dirent* readdir(DIR* listing) {
  return next_entry<struct dirent>(listing, "readdir");
}

extern "C" struct dirent64* readdir64(DIR* listing) {
  return next_entry<struct dirent64>(listing, "readdir64");
}
