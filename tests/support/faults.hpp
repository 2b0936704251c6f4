// Helpers for the fault-injection tests: running the tool under strace with
// a failing system call, and an immutable file that is always made mutable
// again. POSIX only.
#pragma once

#ifndef _WIN32

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support::faults {

// True when strace is installed and may trace and inject here (it needs
// ptrace, which some containers forbid).
bool strace_can_inject();

// The strace options that make the `when`-th call of `syscall` on `path`
// fail with `error` (an errno name such as ENOSPC); `when` may be "3" or
// "3+". `path` is matched as strace sees it: an absolute path for calls on
// an open file, the exact text the tool passes for calls that take a name.
// A count beyond the first call says nothing of what fails and shifts with
// every call the tool makes more or fewer: a fault meant at one point (a
// byte of a file, the open with truncation, the status of the locked log,
// the end of a listing) is one of the preloaded faults below.
std::vector<std::string> inject(std::string_view syscall, std::string_view error,
                                const std::filesystem::path& path, std::string_view when = "1+");

// One failing call of inject_all: the `when`-th call of `syscall` fails
// with `error`.
struct Injection {
  std::string syscall;
  std::string error;
  std::string when = "1+";
};

// As inject, for several calls at once, each on any of `paths` (matched as
// for inject): e.g. a cut of an open file and the open that follows it.
std::vector<std::string> inject_all(const std::vector<Injection>& injections,
                                    const std::vector<std::filesystem::path>& paths);

// As inject, for the calls on any of `paths`.
std::vector<std::string> inject(std::string_view syscall, std::string_view error,
                                const std::vector<std::filesystem::path>& paths,
                                std::string_view when = "1+");

// As inject, but the call is not made and reports `result` instead (0 for a
// write that writes nothing).
std::vector<std::string> returning(std::string_view syscall, int result,
                                   const std::filesystem::path& path, std::string_view when = "1+");

// The strace options that hold every call of `syscall` on `path` (matched
// as for inject) for `microseconds` before it runs: a window in which a test
// can change the file system under the tool.
std::vector<std::string> delay(std::string_view syscall, const std::filesystem::path& path,
                               int microseconds);

// Stops the tool at the `when`-th call of `syscall` on `path` (matched as for
// inject): strace fails the call with `error` and stops the tool (SIGSTOP)
// before it sees the failure. `action` runs, on a thread of its own, once
// the tool stands still, and the tool goes on (SIGCONT) when it is done: the
// order is certain, however long either takes. With EINTR the tool makes the
// call again after the action (it does for every open and read): a hold
// right before the call.
class StoppedAtCall {
 public:
  StoppedAtCall(std::string_view syscall, std::string_view error, const std::filesystem::path& path,
                std::string_view when, std::function<void()> action);
  StoppedAtCall(const StoppedAtCall&) = delete;
  StoppedAtCall& operator=(const StoppedAtCall&) = delete;
  // Stops waiting, if it still does.
  ~StoppedAtCall();

  // The command prefix, strace and its options, to run the tool under.
  const std::vector<std::string>& prefix() const { return m_prefix; }
  bool action_ran() const { return m_ran; }

 private:
  void wait_and_run(std::function<void()> action);

  std::filesystem::path m_trace;  // strace's report, where the stop shows
  std::vector<std::string> m_prefix;
  int m_inotify = -1;
  int m_stop[2] = {-1, -1};
  std::atomic<bool> m_ran{false};
  std::thread m_thread;
};

// The hold right before the first call of `syscall` on `path`: see
// StoppedAtCall.
class HeldBeforeCall : public StoppedAtCall {
 public:
  HeldBeforeCall(std::string_view syscall, const std::filesystem::path& path,
                 std::function<void()> action)
      : StoppedAtCall(syscall, "EINTR", path, "1", std::move(action)) {}
};

// A command prefix that runs the tool with a preloaded library that, at the
// tool's first read of `file`, lets at most `after_bytes` bytes of it be read
// and then runs the shell command `command` to its end before that read
// returns (with 0 the command runs first): a change of the file that falls
// between its open and the end of its read, at a byte the test chooses.
// Linux only (LD_PRELOAD, /proc/self/fd).
std::vector<std::string> change_on_read(const std::filesystem::path& file, std::string_view command,
                                        std::size_t after_bytes = 0);

// A command prefix that runs the tool with a preloaded library that makes
// the tool's first cut (ftruncate) of `file` fail with EIO, as smbnetfs
// fails it, after running the shell command `command` (in the tool's folder)
// to its end: a change of the folder that falls between the failed cut and
// the tool's next step. Linux only (LD_PRELOAD, /proc/self/fd).
std::vector<std::string> fail_cut(const std::filesystem::path& file, std::string_view command);

// A command prefix that runs the tool with a preloaded library that clears
// the type of every entry its listings give (DT_UNKNOWN), as some FUSE and
// network file systems list. Linux only (LD_PRELOAD).
std::vector<std::string> untyped_listing();

// A command prefix that runs the tool with a preloaded library that fails
// every status query (statx) by the name `name`, exactly as the tool passes
// it, with the error number `error`; queries of open descriptors are made.
// Linux only (LD_PRELOAD).
std::vector<std::string> fail_name_status(std::string_view name, int error);

// A command prefix that runs the tool with a preloaded library that makes
// the tool's first cut (ftruncate) of `file` fail with EIO, and every open of
// it with truncation after that (by its name or through /proc/self/fd) fail
// with `error` (an errno number):
// a file that can be cut neither open nor by opening it again, however many
// other opens and cuts the tool makes. Linux only.
std::vector<std::string> cut_fails_both_ways(const std::filesystem::path& file, int error);

// A command prefix that runs the tool with a preloaded library under which
// `file` takes no byte from offset `byte` on: a write that starts there or
// beyond fails with `error` (an errno number) and writes nothing, one that
// would cross it writes up to it only (as on a disk full there). So the fault
// falls at a byte of the file, e.g. the start of its third line, however
// the tool cuts its output into writes. A run in which no write reached
// `byte` fails its test: the library says so on the standard error stream.
// Linux only.
std::vector<std::string> writes_fail_from(const std::filesystem::path& file, std::size_t byte,
                                          int error);

// As writes_fail_from, but only the first write that reaches `byte` fails,
// with EINTR, and every write after it is made: a write that a signal
// interrupted there.
std::vector<std::string> write_interrupted_at(const std::filesystem::path& file, std::size_t byte);

// As writes_fail_from, but only the first write that reaches `byte` fails,
// with `error`, and every write after it is made: a disk that was full for a
// moment (another program freed room right after).
std::vector<std::string> write_fails_once_at(const std::filesystem::path& file, std::size_t byte,
                                             int error);

// Where a listing breaks off: before its first entry, or after its last.
enum class ListingBreak { at_start, at_end };

// A command prefix that runs the tool with a preloaded library under which
// every listing of `folder` fails with EIO where `where` says; at the first
// failure the shell command `command` (if any) runs to its end in the tool's
// folder before the tool sees it. A run in which the listing never broke off
// fails its test (see writes_fail_from). Linux only.
std::vector<std::string> listing_breaks_off(const std::filesystem::path& folder, ListingBreak where,
                                            std::string_view command = {});

// A command prefix that runs the tool with a preloaded library under which a
// lock request on `file` that does not wait and meets another program's lock
// fails with `error` (an errno number, EACCES as POSIX allows) instead of
// EAGAIN. A run in which no request met a lock fails its test (see
// writes_fail_from). Linux only.
std::vector<std::string> lock_conflict_reported_as(const std::filesystem::path& file, int error);

// A command prefix that runs the tool with a preloaded library under which
// every status query of `file` (by descriptor or by name) fails with `error`
// (an errno number) once the tool holds a write lock on it: what the locked
// file is cannot be told. A run in which no status of the locked file was
// asked fails its test (see writes_fail_from). Linux only.
std::vector<std::string> status_fails_once_locked(const std::filesystem::path& file, int error);

// A command prefix that runs the tool with a preloaded library that makes
// its first open of a summary throw std::logic_error("injected fault"): a
// fault the tool has no answer for, as a bug would be. Linux only
// (LD_PRELOAD).
std::vector<std::string> internal_fault();

// A command prefix that runs the tool with at most `limit` descriptors, all
// of them its own: the ones the test runner leaves open are closed first.
std::vector<std::string> with_descriptor_limit(int limit);

// `chattr +i` on a file for as long as the guard lives; the destructor runs
// `chattr -i` whatever happened in between, so that the test tree can be
// removed.
class ImmutableFile {
 public:
  // Nullopt when the file system refuses the attribute (tmpfs, overlay).
  static std::optional<ImmutableFile> make(const std::filesystem::path& path);
  ImmutableFile(ImmutableFile&& other) noexcept;
  ImmutableFile& operator=(ImmutableFile&&) = delete;
  ~ImmutableFile();

 private:
  explicit ImmutableFile(std::filesystem::path path) : m_path(std::move(path)) {}
  std::filesystem::path m_path;
};

// A fresh directory on a file system that supports the immutable attribute:
// the system's temporary folder if it does, else /var/tmp. Removed on
// destruction.
class AttributeCapableDir {
 public:
  AttributeCapableDir();
  AttributeCapableDir(const AttributeCapableDir&) = delete;
  AttributeCapableDir& operator=(const AttributeCapableDir&) = delete;
  ~AttributeCapableDir();

  // Empty when no candidate file system supports the attribute.
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace test_support::faults

#endif
