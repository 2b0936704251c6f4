// Runs that meet in one folder: a run that finds another one working waits
// for it, whatever happened to log.txt meanwhile, whoever started it, and
// whichever part of the run's lock the other one holds, and then does
// exactly what a run started after the other one would do.
//
// The run that works is a real run of the tool, held in its reading: its
// standard output is a pipe of one page that the test leaves unread, so it
// waits in a write of its reading lines, holding its lock, until the test
// reads on.
#include <gtest/gtest.h>

#ifndef _WIN32  // pipes of one page, other users and /proc/locks are POSIX here

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/background_run.hpp"
#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/faults.hpp"
#include "support/files.hpp"
#include "support/log_lines.hpp"
#include "support/proc_locks.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view WAITING =
    "another run is working in this folder; waiting for it to finish\n";

// Each file read logs two lines of about 45 bytes: 100 of them are far more
// than the one page the held run may write before the test reads on.
constexpr int FILES = 100;
constexpr int GROUPS = 4;
constexpr int ONE_PAGE = 4096;
const std::string OLD_SUMMARY = "alt\r\n";

std::string client(int group) {
  return std::to_string(1001 + group);
}

std::string summary_name(int group) {
  return "Zusammenfassung_" + client(group) + "_3_2024.txt";
}

// The same line in every file of a group: the walk decides the order of the
// files, and so of a summary's lines.
std::string entry(int file) {
  return client(file % GROUPS) + ";3;2024;Meier;1234,56";
}

// FILES exports of one line each, and every group's summary from an earlier
// run, so that both runs replace them.
void make_folder(const fs::path& dir) {
  for (int file = 0; file < FILES; ++file) {
    write_file(dir / ("export_" + std::to_string(file) + ".txt"), entry(file) + "\n");
  }
  for (int group = 0; group < GROUPS; ++group) write_file(dir / summary_name(group), OLD_SUMMARY);
}

// The log of any run in that folder: every summary exists by then.
std::vector<std::string> expected_log() {
  ExpectedLog expected{.files = {}, .entries = FILES, .groups = {}, .written = {}};
  for (int file = 0; file < FILES; ++file) {
    expected.files.push_back(read_block("export_" + std::to_string(file) + ".txt", 1));
  }
  for (int group = 0; group < GROUPS; ++group) {
    expected.groups.push_back(group_line(client(group), "3", "2024", FILES / GROUPS));
    expected.written.push_back(written_block(summary_name(group), FILES / GROUPS, Existing::yes));
  }
  return expected.messages();
}

std::map<std::string, std::string> expected_summaries() {
  std::map<std::string, std::string> files;
  for (int file = 0; file < FILES; ++file)
    files[summary_name(file % GROUPS)] += entry(file) + "\r\n";
  return files;
}

std::map<std::string, std::string> old_summaries() {
  std::map<std::string, std::string> files;
  for (int group = 0; group < GROUPS; ++group) files[summary_name(group)] = OLD_SUMMARY;
  return files;
}

// The first run, held in its reading with its lock taken.
class HeldRun {
 public:
  // `prefix` goes in front of the tool (e.g. strace).
  explicit HeldRun(const fs::path& dir, std::vector<std::string> prefix = {})
      : m_run(dir, {.prefix = std::move(prefix), .out_capacity = ONE_PAGE}) {
    m_started = m_run.first_line();
  }
  // Its first line came: it holds the lock from before that line on.
  bool started() const { return has_timestamp(m_started) && m_started.ends_with("\n"); }
  // Still held: it cannot end before the test reads on.
  bool held() { return !m_run.has_ended(); }
  RunResult release() { return m_run.finish(); }

 private:
  BackgroundRun m_run;
  std::string m_started;
};

// The first run's results: a whole run, exit status 0.
void expect_whole_first_run(const RunResult& first) {
  EXPECT_FALSE(first.timed_out);
  EXPECT_EQ(first.exit_status, 0);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(canonical(messages(first.out)), expected_log());
}

// The stderr of a run that waited and then found log.txt unusable for
// `reason`: the waiting line, then one report per line of its log.
std::string waited_without_log(const RunResult& run, std::string_view reason) {
  std::string expected(WAITING);
  const std::size_t lines = messages(run.out).size();
  for (std::size_t line = 0; line < lines; ++line) {
    expected += "cannot write a line to log.txt: " + std::string(reason) + "\n";
  }
  return expected;
}

TEST(RunLock, RunWaitsForARunThatHoldsTheFolderWhateverBecameOfLogTxt) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> change;  // while the first run holds the lock
    std::string log_reason;  // why the second run cannot write log.txt; "" when it can
    std::function<void(const fs::path& dir)> expect_log_txt;  // as the changes left it
  };
  const auto unchanged = [](const fs::path&) {};
  const auto absent = [](const fs::path& dir) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "log.txt")));
  };
  const auto empty_folder = [](const fs::path& dir) {
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "log.txt")));
    EXPECT_TRUE(fs::is_empty(dir / "log.txt"));
  };
  const auto link_to_notes = [](const fs::path& dir) {
    EXPECT_EQ(fs::read_symlink(dir / "log.txt"), "notes.md");
    EXPECT_EQ(read_file(dir / "notes.md"), "keep\n");
  };
  const std::vector<Case> cases = {
      {"log.txt unchanged", unchanged, "", unchanged},
      {"log.txt removed", [](const fs::path& dir) { fs::remove(dir / "log.txt"); }, "", absent},
      {"log.txt turned into a folder",
       [](const fs::path& dir) {
         fs::remove(dir / "log.txt");
         fs::create_directory(dir / "log.txt");
       },
       "Is a directory (os error 21)", empty_folder},
      {"log.txt replaced by a link",
       [](const fs::path& dir) {
         fs::remove(dir / "log.txt");
         fs::create_symlink("notes.md", dir / "log.txt");
       },
       "Too many levels of symbolic links (os error 40)", link_to_notes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_folder(dir.path());
    write_file(dir.path() / "notes.md", "keep\n");
    HeldRun first(dir.path());
    ASSERT_TRUE(first.started());
    c.change(dir.path());

    BackgroundRun second(dir.path(), {});
    EXPECT_EQ(second.err_until(WAITING), WAITING) << "the second run did not wait";
    EXPECT_TRUE(first.held());
    // Waiting, it has done nothing else: no log line, no summary.
    EXPECT_EQ(second.out_so_far(), "");
    EXPECT_EQ(summaries(dir.path()), old_summaries());
    c.expect_log_txt(dir.path());
    // log.txt, where it is still the first run's, holds only its lines.
    const std::string log_while_held =
        c.name == "log.txt unchanged" ? read_file(dir.path() / "log.txt") : "";

    const RunResult first_result = first.release();
    expect_whole_first_run(first_result);
    EXPECT_TRUE(first_result.out.starts_with(log_while_held));
    const RunResult second_result = second.finish();
    EXPECT_FALSE(second_result.timed_out);
    EXPECT_EQ(second_result.exit_status, 0);
    EXPECT_EQ(canonical(messages(second_result.out)), expected_log());
    if (c.log_reason.empty()) {
      EXPECT_EQ(second_result.err, WAITING);
      EXPECT_EQ(read_file(dir.path() / "log.txt"), second_result.out);
    } else {
      EXPECT_EQ(second_result.err, waited_without_log(second_result, c.log_reason));
      c.expect_log_txt(dir.path());
    }
    EXPECT_EQ(summaries(dir.path()), expected_summaries());
  }
}

// A user who can read the folder and write its summaries, but not the
// root-owned log.txt, still meets root's run, and waits.
TEST(RunLock, UserWhoCannotWriteLogTxtWaitsForTheRunOfRoot) {
  if (const std::string why = why_nobody_is_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  make_folder(dir.path());
  write_file(dir.path() / "log.txt", "old\n");
  for (int group = 0; group < GROUPS; ++group) {
    ASSERT_EQ(::chown((dir.path() / summary_name(group)).c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID),
              0);
  }
  const fs::perms everyone_reads = fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec;
  fs::permissions(dir.path(), everyone_reads);
  fs::permissions(dir.path() / "log.txt", fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);

  HeldRun first(dir.path());
  ASSERT_TRUE(first.started());
  BackgroundRun second(dir.path(), {.prefix = AS_NOBODY});
  EXPECT_EQ(second.err_until(WAITING), WAITING) << "the second user did not wait";
  EXPECT_TRUE(first.held());
  EXPECT_EQ(second.out_so_far(), "");
  EXPECT_EQ(summaries(dir.path()), old_summaries());

  const RunResult first_result = first.release();
  expect_whole_first_run(first_result);
  const RunResult second_result = second.finish();
  EXPECT_FALSE(second_result.timed_out);
  EXPECT_EQ(second_result.exit_status, 0);
  EXPECT_EQ(canonical(messages(second_result.out)), expected_log());
  EXPECT_EQ(second_result.err,
            waited_without_log(second_result, "Permission denied (os error 13)"));
  EXPECT_EQ(read_file(dir.path() / "log.txt"), first_result.out);
  EXPECT_EQ(summaries(dir.path()), expected_summaries());
}

// Started with its standard error closed, a run that waits says so into
// nothing: the waiting line lands neither in log.txt nor in a summary.
TEST(RunLock, RunWithoutStandardErrorWaitsAndWritesTheLineNowhere) {
  if (!fs::exists("/proc/locks")) GTEST_SKIP() << "/proc/locks shows that the run waits";
  TempDir dir;
  make_folder(dir.path());
  HeldRun first(dir.path());
  ASSERT_TRUE(first.started());
  fs::remove(dir.path() / "log.txt");

  BackgroundRun second(dir.path(), {.err_closed = true});
  // Polled for the state, which the second run keeps until the first ends.
  while (!waits_for_a_lock(second.pid()) && !second.has_ended()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(second.has_ended()) << "the second run did not wait";
  EXPECT_TRUE(first.held());
  EXPECT_EQ(second.out_so_far(), "");
  EXPECT_EQ(summaries(dir.path()), old_summaries());
  EXPECT_FALSE(fs::exists(dir.path() / "log.txt"));

  expect_whole_first_run(first.release());
  const RunResult second_result = second.finish();
  EXPECT_FALSE(second_result.timed_out);
  EXPECT_EQ(second_result.exit_status, 0);
  EXPECT_EQ(canonical(messages(second_result.out)), expected_log());
  EXPECT_EQ(read_file(dir.path() / "log.txt"), second_result.out);
  EXPECT_EQ(summaries(dir.path()), expected_summaries());
}

constexpr off_t MEETING_BYTE = 0x7FFF'FFFF'FFFF'FFFE;

// Opens `log` and takes the byte where runs meet, as another program or a
// run of the Windows build would hold it; the descriptor (the lock's holder
// until it is closed), or -1 when either fails.
int hold_meeting_byte(const fs::path& log) {
  const int holder = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
  if (holder < 0) return -1;
  struct flock byte {};
  byte.l_type = F_WRLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = MEETING_BYTE;
  byte.l_len = 1;
  if (::fcntl(holder, F_OFD_SETLK, &byte) != 0) {
    ::close(holder);
    return -1;
  }
  return holder;
}

// The byte of log.txt that the Windows build locks, as wine, a samba server
// for its Windows clients and network mounts hold it: another program that
// holds it (here the test, with a record lock of its own open file) keeps a
// run waiting, also where the system reports the conflict as EACCES (as
// POSIX allows) rather than EAGAIN. And when log.txt is removed or replaced
// while the run waits, the run begins again on what the name reaches then:
// it takes the byte on a new file, so that it meets the next run, and it
// writes no log through a link.
TEST(RunLock, RunWaitsForTheByteOfLogTxtAndTakesItOnTheFileTheNameReaches) {
  struct Case {
    std::string name;
    bool conflict_is_eacces;  // the system reports the byte held as EACCES, not EAGAIN
    std::function<void(const fs::path& dir)> change;  // while the run waits
    std::string log_reason;  // why the run cannot write log.txt; "" when it can
    std::string old_log;     // what old.log holds at the end; "" when there is none
  };
  const auto unchanged = [](const fs::path&) {};
  const std::vector<Case> cases = {
      {"log.txt stays", false, unchanged, "", ""},
      {"a conflict reported as EACCES", true, unchanged, "", ""},
      {"log.txt replaced", false,
       [](const fs::path& dir) {
         fs::rename(dir / "log.txt", dir / "old.log");
         write_file(dir / "log.txt", "new\n");
       },
       "", "old\n"},
      {"log.txt removed", false, [](const fs::path& dir) { fs::remove(dir / "log.txt"); }, "", ""},
      // The link reaches the very file whose byte the run waits for: it is
      // still no file the run may write its log through.
      {"log.txt replaced by a link to itself", false,
       [](const fs::path& dir) {
         fs::rename(dir / "log.txt", dir / "old.log");
         fs::create_symlink("old.log", dir / "log.txt");
       },
       "Too many levels of symbolic links (os error 40)", "old\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_folder(dir.path());
    write_file(dir.path() / "log.txt", "old\n");
    const int holder = hold_meeting_byte(dir.path() / "log.txt");
    ASSERT_GE(holder, 0);

    const std::vector<std::string> prefix =
        c.conflict_is_eacces ? faults::lock_conflict_reported_as(dir.path() / "log.txt", EACCES)
                             : std::vector<std::string>{};
    BackgroundRun run(dir.path(), {.prefix = prefix});
    EXPECT_EQ(run.err_until(WAITING), WAITING) << "the run did not wait for the byte";
    EXPECT_EQ(run.out_so_far(), "");
    EXPECT_EQ(summaries(dir.path()), old_summaries());
    c.change(dir.path());
    ::close(holder);

    const RunResult result = run.finish();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(canonical(messages(result.out)), expected_log());
    if (c.log_reason.empty()) {
      EXPECT_EQ(result.err, WAITING);
      const bool log_written = fs::is_regular_file(fs::symlink_status(dir.path() / "log.txt"));
      EXPECT_TRUE(log_written) << "no log.txt";
      if (log_written) {
        EXPECT_EQ(read_file(dir.path() / "log.txt"), result.out);
      }
    } else {
      EXPECT_EQ(result.err, waited_without_log(result, c.log_reason));
      EXPECT_TRUE(fs::is_symlink(dir.path() / "log.txt"));
    }
    if (!c.old_log.empty()) {
      EXPECT_EQ(read_file(dir.path() / "old.log"), c.old_log);
    }
    EXPECT_EQ(summaries(dir.path()), expected_summaries());
  }
}

// What another program finds of a run's lock while the run works, however
// the run came by it: the folder locked so that not even a shared lock is
// granted (two runs that waited for the same third one must not work side
// by side once it ends), and of log.txt exactly the byte where runs meet
// and no other (a lock there conflicts with no lock on the log's content,
// nor on the one byte after it).
TEST(RunLock, AWorkingRunHoldsTheFolderWhollyAndOneByteOfLogTxt) {
  struct Case {
    std::string name;
    bool waits_first;  // for another run that holds the lock
    // The cut of the old log.txt fails (a preloaded library), so that it is
    // made again by opening the name with truncation: the byte stays locked
    // on the file opened first.
    bool cut_fails;
  };
  const std::vector<Case> cases = {
      {"a run that found the lock free", false, false},
      {"a run that waited for another", true, false},
      {"a run that cut log.txt by opening it again", false, true},
  };
  // The type of the lock that conflicts with a read lock of `length` bytes at
  // `start` of log.txt: F_UNLCK when there is none.
  const auto lock_met = [](const fs::path& log, off_t start, off_t length) {
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    EXPECT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0);
    ::close(fd);
    return probe.l_type;
  };
  const auto folder_refuses_a_shared_lock = [](const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const bool refused = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return refused;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_folder(dir.path());
    const fs::path log = dir.path() / "log.txt";
    write_file(log, std::string(20000, 'o') + "\n");
    std::optional<HeldRun> first;
    std::optional<BackgroundRun> waiting;
    if (c.waits_first) {
      first.emplace(dir.path());
      ASSERT_TRUE(first->started());
      waiting.emplace(dir.path(), BackgroundRun::Options{.out_capacity = ONE_PAGE});
      EXPECT_EQ(waiting->err_until(WAITING), WAITING) << "the second run did not wait";
      expect_whole_first_run(first->release());
    }
    std::optional<HeldRun> held;
    if (!c.waits_first) {
      held.emplace(dir.path(),
                   c.cut_fails ? faults::fail_cut(log, "true") : std::vector<std::string>{});
      ASSERT_TRUE(held->started());
    } else {
      ASSERT_TRUE(has_timestamp(waiting->first_line()));
    }

    EXPECT_TRUE(folder_refuses_a_shared_lock(dir.path()));
    EXPECT_EQ(lock_met(log, MEETING_BYTE, 1), F_WRLCK);
    EXPECT_EQ(lock_met(log, MEETING_BYTE + 1, 1), F_UNLCK);
    EXPECT_EQ(lock_met(log, 0, MEETING_BYTE), F_UNLCK);

    const RunResult result = c.waits_first ? waiting->finish() : held->release();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, c.waits_first ? std::string(WAITING) : "");
    EXPECT_EQ(canonical(messages(result.out)), expected_log());
    EXPECT_EQ(read_file(log), result.out);
    EXPECT_EQ(summaries(dir.path()), expected_summaries());
  }
}

// Without a standard error stream and without the folder's lock (a folder
// this user may write but not read, which it cannot open to lock), the
// descriptor 2 that the run opens on /dev/null is all that keeps log.txt
// from taking that number: the waiting line would then land in log.txt, and
// the cut behind it leave the log starting with as many NUL bytes.
TEST(RunLock, RunWithoutStandardErrorOrTheFolderLockWaitsWithoutWritingIntoLogTxt) {
  if (const std::string why = why_nobody_is_unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (!fs::exists("/proc/locks")) GTEST_SKIP() << "/proc/locks shows that the run waits";
  TempDir dir;
  const fs::path drop = dir.path() / "drop";
  fs::create_directory(drop);
  const fs::path log = drop / "log.txt";
  write_file(log, "old\n");
  chown_tree(drop, UNPRIVILEGED_ID, UNPRIVILEGED_ID);
  fs::permissions(drop, fs::perms::owner_write | fs::perms::owner_exec);
  const int holder = hold_meeting_byte(log);
  ASSERT_GE(holder, 0);
  struct stat log_status {};
  ASSERT_EQ(::stat(log.c_str(), &log_status), 0);

  BackgroundRun run(drop, {.prefix = AS_NOBODY, .err_closed = true});
  // Polled for the state, which the run keeps until the test lets go.
  while (!lock_awaited_on(log_status.st_ino) && !run.has_ended()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(run.has_ended()) << "the run did not wait";
  ::close(holder);

  const RunResult result = run.finish();
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  const std::vector<std::string> expected = {std::string(STARTUP_LINE),
                                             "#### Reading files:",
                                             skipped_directory_line(".", PERMISSION_DENIED),
                                             "Reading files finished; read a total of 0 files",
                                             "#### Statistics:",
                                             "Found a total of 0 entries",
                                             "Found a total of 0 groups",
                                             "#### Writing files:",
                                             "    No files written, no entries found"};
  EXPECT_EQ(messages(result.out), expected);
  EXPECT_EQ(read_file(log), result.out);
}

}  // namespace
}  // namespace test_support::e2e

#endif  // _WIN32
