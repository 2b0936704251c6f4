/*
 * Builds command prefixes that make the tool meet chosen faults, and objects that set up a fault
 * and undo it when destroyed. The prefixes take two routes: strace, which tampers with calls on
 * given paths, and a library loaded through LD_PRELOAD, which gets its orders from environment
 * variables. A builder just returns words for the caller to put before the tool's command, so a
 * fault begins when that command is started. StoppedAtCall joins both ends: its strace prefix
 * writes a report that its own thread watches while the tool runs, so the object has to outlive
 * the run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

#include "support/faults.hpp"
#include "support/run.hpp"

namespace test_support::faults {
namespace {

namespace fs = std::filesystem;

bool chattr(std::string_view flag, const fs::path& path) {
  return run({"chattr", std::string(flag), path.string()}, fs::current_path()).exit_status == 0;
}

// A unique directory below `base`, or empty when none can be made there.
fs::path make_dir_in(const fs::path& base) {
  // mkdtemp replaces the six X in place, hence a string of its own rather than a temporary;
  // canonical then resolves links in `base`, giving the spelling that /proc/self/fd shows.
  std::string pattern = (base / "qel-faults-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return fs::canonical(pattern);
}

}  // namespace

// Measured once per process and kept in a static, so later calls cost nothing. strace passes on
// the exit status of `true`, so 0 means that it could trace a child and accepted the injection;
// whether `true` ever calls getpid does not matter.
bool strace_can_inject() {
  static const bool works =
      run({"strace", "-qq", "-o", "/dev/null", "-e", "inject=getpid:error=EPERM", "true"},
          fs::current_path())
          .exit_status == 0;
  return works;
}

namespace {

// strace fiddling with `syscall` on `paths` only, as `action` says; what it
// reports goes to `output`. Nothing of strace's own on the standard error
// stream; strace 6.1 still reports how it resolved a -P path under -qqq, so
// the long form it is.
std::vector<std::string> strace_on(std::string_view syscall, const std::vector<fs::path>& paths,
                                   const std::string& action,
                                   const fs::path& output = "/dev/null") {
  std::vector<std::string> options = {"strace",
                                      "-f",
                                      "--quiet=all",
                                      "-o",
                                      output.string(),
                                      "-e",
                                      "trace=" + std::string(syscall),
                                      "-e",
                                      "inject=" + std::string(syscall) + ":" + action};
  // Each path needs a -P of its own. With no paths the filter is absent, and calls on any file
  // would match.
  for (const fs::path& path : paths) {
    options.push_back("-P");
    options.push_back(path.string());
  }
  return options;
}

}  // namespace

std::vector<std::string> inject(std::string_view syscall, std::string_view error,
                                const fs::path& path, std::string_view when) {
  return inject(syscall, error, std::vector<fs::path>{path}, when);
}

// For "read", "EIO" and when "2" the expression becomes inject=read:error=EIO:when=2.
std::vector<std::string> inject(std::string_view syscall, std::string_view error,
                                const std::vector<fs::path>& paths, std::string_view when) {
  return strace_on(syscall, paths, "error=" + std::string(error) + ":when=" + std::string(when));
}

// Several faults in one strace run: each injection gets its own inject expression, while the
// traced calls are joined into a single list, since a later trace expression would replace an
// earlier one. Injections for openat and read end in trace=openat,read. All of them share the same
// paths.
std::vector<std::string> inject_all(const std::vector<Injection>& injections,
                                    const std::vector<fs::path>& paths) {
  std::string traced;
  std::vector<std::string> argv = {"strace", "-f", "--quiet=all", "-o", "/dev/null"};
  for (const Injection& injection : injections) {
    traced += (traced.empty() ? "" : ",") + injection.syscall;
    argv.insert(argv.end(), {"-e", "inject=" + injection.syscall + ":error=" + injection.error +
                                       ":when=" + injection.when});
  }
  argv.insert(argv.end(), {"-e", "trace=" + traced});
  for (const fs::path& path : paths) argv.insert(argv.end(), {"-P", path.string()});
  return argv;
}

std::vector<std::string> returning(std::string_view syscall, int result, const fs::path& path,
                                   std::string_view when) {
  return strace_on(syscall, {path},
                   "retval=" + std::to_string(result) + ":when=" + std::string(when));
}

// Has no `when`, so each matching call is held up before it is carried out, not just one.
std::vector<std::string> delay(std::string_view syscall, const fs::path& path, int microseconds) {
  return strace_on(syscall, {path}, "delay_enter=" + std::to_string(microseconds));
}

// Order matters: the report file must exist before it can be watched, and the watch must stand
// before the thread starts, so that no write of strace falls between the thread's first look and
// its first wait. The injected call fails with `error` and also sends SIGSTOP, which holds the
// tool still while the action runs.
StoppedAtCall::StoppedAtCall(std::string_view syscall, std::string_view error, const fs::path& path,
                             std::string_view when, std::function<void()> action) {
  std::string name = (fs::temp_directory_path() / "qel-stop-XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "mkstemp " + name);
  ::close(fd);
  m_trace = name;
  m_prefix = strace_on(syscall, {path},
                       "error=" + std::string(error) + ":signal=SIGSTOP:when=" + std::string(when),
                       m_trace);
  m_inotify = ::inotify_init1(IN_CLOEXEC);
  if (m_inotify < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0 ||
      ::inotify_add_watch(m_inotify, m_trace.c_str(), IN_MODIFY) < 0) {
    throw std::system_error(errno, std::generic_category(), "watching " + name);
  }
  m_thread = std::thread(
      [this, action = std::move(action)]() mutable { wait_and_run(std::move(action)); });
}

void StoppedAtCall::wait_and_run(std::function<void()> action) {
  // strace's line for the stop of each of the tool's threads, after its pid.
  constexpr std::string_view STOPPED = "--- stopped by SIGSTOP ---";
  // Each round reads the report from its beginning and only then waits. A line written after the
  // reading has already queued an event, so poll returns at once and the next round finds it.
  while (true) {
    std::ifstream report(m_trace);
    std::string line;
    while (std::getline(report, line)) {
      if (line.find(STOPPED) == std::string::npos) continue;
      // The line starts with the process id, because strace runs with -f and -o: "4711 --- stopped
      // by SIGSTOP ---" gives 4711, as strtol ends at the space.
      const pid_t stopped = static_cast<pid_t>(std::strtol(line.c_str(), nullptr, 10));
      // An exception leaving a thread would end the whole test program. Caught here, it becomes a
      // test failure, and the tool is still continued below instead of staying stopped.
      try {
        action();
      } catch (...) {
        ADD_FAILURE() << "the action at the stop threw";
      }
      // Set before SIGCONT, so the mark stands by the time the tool goes on. The thread ends after
      // this first stop; `when` should therefore pick a single call, as nobody would continue a
      // second stop.
      m_ran = true;
      ::kill(stopped, SIGCONT);
      return;
    }
    // Waits without a time limit for either a change of the report or the destructor's byte. An
    // interrupted poll just leads to another look at the report.
    pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    // Takes the queued events away, or the next poll would return immediately. Their content is
    // not needed, since the report is read again anyway.
    alignas(inotify_event) char events[4096];
    (void)::read(m_inotify, events, sizeof events);
  }
}

// Wakes the thread and joins it before closing anything, because it still uses these descriptors
// and the report's name. If the action is running, this waits for its end.
StoppedAtCall::~StoppedAtCall() {
  if (m_thread.joinable()) {
    const char stop = 0;
    (void)::write(m_stop[1], &stop, 1);
    m_thread.join();
  }
  for (int fd : {m_inotify, m_stop[0], m_stop[1]}) {
    if (fd >= 0) ::close(fd);
  }
  std::error_code error;
  fs::remove(m_trace, error);
}

namespace {

// The prefix that runs the tool with `library` preloaded and `settings`
// (NAME=value) in its environment.
std::vector<std::string> preloaded(const char* library, std::vector<std::string> settings) {
  // The sanitizer runtime wants to be the first library loaded; the
  // preloaded one comes before it, which is harmless here.
  const char* sanitizer_options = ::getenv("ASAN_OPTIONS");
  std::string asan = "ASAN_OPTIONS=";
  if (sanitizer_options != nullptr && *sanitizer_options != '\0') {
    (asan += sanitizer_options) += ':';
  }
  // Appended last, since a later option overrides an earlier one: "detect_leaks=0" becomes
  // "detect_leaks=0:verify_asan_link_order=0", and the caller's other options stay in force.
  asan += "verify_asan_link_order=0";
  std::vector<std::string> prefix = {"env", std::string("LD_PRELOAD=") + library};
  for (std::string& setting : settings) prefix.push_back(std::move(setting));
  prefix.push_back(std::move(asan));
  return prefix;
}

}  // namespace

// canonical needs an existing file and throws otherwise, so create `file` before asking for the
// prefix.
std::vector<std::string> change_on_read(const fs::path& file, std::string_view command,
                                        std::size_t after_bytes) {
  return preloaded(CHANGE_ON_READ_PRELOAD,
                   {"QEL_CHANGE_FILE=" + fs::canonical(file).string(),
                    "QEL_CHANGE_COMMAND=" + std::string(command),
                    "QEL_CHANGE_AFTER_BYTES=" + std::to_string(after_bytes)});
}

std::vector<std::string> fail_cut(const fs::path& file, std::string_view command) {
  return preloaded(CUT_FAILS_PRELOAD, {"QEL_CUT_FILE=" + fs::canonical(file).string(),
                                       "QEL_CUT_COMMAND=" + std::string(command)});
}

std::vector<std::string> untyped_listing() {
  return preloaded(UNTYPED_LISTING_PRELOAD, {});
}

std::vector<std::string> fail_name_status(std::string_view name, int error) {
  return preloaded(NAME_STATUS_FAILS_PRELOAD, {"QEL_STATUS_NAME=" + std::string(name),
                                               "QEL_STATUS_ERRNO=" + std::to_string(error)});
}

namespace {

// `file` by the absolute path /proc/self/fd shows for it once it is open: its
// folder's links resolved. The file itself need not exist yet.
std::string absolute_name(const fs::path& file) {
  // Only the folder has to exist. If out links to /data/a, out/log.txt becomes /data/a/log.txt; a
  // link in the last part is kept as it is.
  return (fs::canonical(file.parent_path()) / file.filename()).string();
}

}  // namespace

// Uses the same library as fail_cut with another setting, and accepts a file that is yet to be
// created, where fail_cut needs it to exist.
std::vector<std::string> cut_fails_both_ways(const fs::path& file, int error) {
  return preloaded(CUT_FAILS_PRELOAD, {"QEL_CUT_FILE=" + absolute_name(file),
                                       "QEL_CUT_REOPEN_ERROR=" + std::to_string(error)});
}

namespace {

std::vector<std::string> failing_writes(const fs::path& file, std::size_t byte, int error,
                                        bool once) {
  return preloaded(WRITE_FAILS_AT_PRELOAD,
                   {"QEL_WRITE_FILE=" + absolute_name(file), "QEL_WRITE_AT=" + std::to_string(byte),
                    "QEL_WRITE_ERROR=" + std::to_string(error),
                    std::string("QEL_WRITE_ONCE=") + (once ? "1" : "0")});
}

}  // namespace

std::vector<std::string> writes_fail_from(const fs::path& file, std::size_t byte, int error) {
  return failing_writes(file, byte, error, false);
}

// EINTR is asked for once only: a write interrupted every time would never get past `byte`,
// however often it was tried again.
std::vector<std::string> write_interrupted_at(const fs::path& file, std::size_t byte) {
  return failing_writes(file, byte, EINTR, true);
}

std::vector<std::string> write_fails_once_at(const fs::path& file, std::size_t byte, int error) {
  return failing_writes(file, byte, error, true);
}

std::vector<std::string> listing_breaks_off(const fs::path& folder, ListingBreak where,
                                            std::string_view command) {
  std::vector<std::string> settings = {
      "QEL_LISTING_DIR=" + fs::canonical(folder).string(),
      std::string("QEL_LISTING_BREAKS=") + (where == ListingBreak::at_start ? "start" : "end")};
  // An empty command leaves the variable unset, because the library runs whatever the variable
  // holds as soon as it exists.
  if (!command.empty()) settings.push_back("QEL_LISTING_COMMAND=" + std::string(command));
  return preloaded(LISTING_BREAKS_OFF_PRELOAD, std::move(settings));
}

// Shares its library with status_fails_once_locked. Each sets just its own error variable, because
// the library complains at exit about a requested fault that never came. `error` must not be 0,
// which the library takes as no fault.
std::vector<std::string> lock_conflict_reported_as(const fs::path& file, int error) {
  return preloaded(LOCKED_FILE_PRELOAD, {"QEL_LOCK_FILE=" + absolute_name(file),
                                         "QEL_LOCK_CONFLICT_ERROR=" + std::to_string(error)});
}

std::vector<std::string> status_fails_once_locked(const fs::path& file, int error) {
  return preloaded(LOCKED_FILE_PRELOAD, {"QEL_LOCK_FILE=" + absolute_name(file),
                                         "QEL_LOCKED_STATUS_ERROR=" + std::to_string(error)});
}

// Needs no settings: the library itself picks the first open of a name beginning with
// "Zusammenfassung".
std::vector<std::string> internal_fault() {
  return preloaded(INTERNAL_FAULT_PRELOAD, {});
}

// Closes inherited descriptors above 2 first, so that they do not use up the limit: with 10,
// numbers 0 to 9 are allowed and 3 to 9 are free. eval is needed because the shell wants a literal
// number in "exec 7>&-". The word following the script becomes $0, the program to run, and exec
// keeps the process id.
std::vector<std::string> with_descriptor_limit(int limit) {
  const std::string script =
      "for fd in /proc/self/fd/*; do fd=${fd##*/}; "
      "if [ \"$fd\" -gt 2 ]; then eval \"exec $fd>&-\"; fi; done; "
      "exec prlimit --nofile=" +
      std::to_string(limit) + " \"$0\"";
  return {"bash", "-c", script};
}

// Empty when chattr fails, for instance without the privilege or on a file system lacking the
// attribute, so the caller can tell that the protection is not there.
std::optional<ImmutableFile> ImmutableFile::make(const fs::path& path) {
  if (!chattr("+i", path)) return std::nullopt;
  return ImmutableFile(path);
}

// Empties the source's path, so that one object alone clears the flag. Otherwise the temporary in
// make would lift the protection as soon as it was destroyed.
ImmutableFile::ImmutableFile(ImmutableFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {})) {}

ImmutableFile::~ImmutableFile() {
  if (!m_path.empty()) chattr("-i", m_path);
}

// Tries each base by really setting the flag on a probe folder, as support depends on the file
// system and on privileges. m_path stays empty when neither base will do.
AttributeCapableDir::AttributeCapableDir() {
  for (const fs::path& base : {fs::temp_directory_path(), fs::path("/var/tmp")}) {
    const fs::path dir = make_dir_in(base);
    if (dir.empty()) continue;
    std::error_code error;
    fs::create_directory(dir / "probe", error);
    // The temporary ImmutableFile dies at the end of this condition and clears the flag again, so
    // the probe does not block the later removal of the folder.
    if (!error && ImmutableFile::make(dir / "probe")) {
      m_path = dir;
      return;
    }
    fs::remove_all(dir, error);
  }
}

AttributeCapableDir::~AttributeCapableDir() {
  std::error_code error;
  if (!m_path.empty()) fs::remove_all(m_path, error);
}

}  // namespace test_support::faults
