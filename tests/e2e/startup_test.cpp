// The tool's start and end as a whole process: the start-up line, log.txt as
// an exact copy of the standard output, ignored arguments, a log that starts
// afresh with every run, a run that waits for another one in its folder, and
// the report when the logger cannot start.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "support/background_run.hpp"
#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#ifndef _WIN32
#include "support/faults.hpp"
#endif
#include "support/files.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

TEST(Startup, EmptyDirectoryLogsOnlyTheFixedLines) {
  TempDir dir;
  const SageRun run = run_checked(dir.path());
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.front(), STARTUP_LINE);
  EXPECT_TRUE(has_timestamp(run.result.out));
  const std::vector<std::string> expected = {
      std::string(STARTUP_LINE),
      "#### Reading files:",
      "Reading files finished; read a total of 0 files",
      "#### Statistics:",
      "Found a total of 0 entries",
      "Found a total of 0 groups",
      "#### Writing files:",
      "    No files written, no entries found",
  };
  EXPECT_EQ(canonical(run.log), expected);
  EXPECT_EQ(summary_files(dir.path()), std::vector<std::string>{});
}

TEST(Startup, ArgumentsAreIgnored) {
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {"--help"}, {"-v", "--version"}, {"other.txt", "/nonexistent", ""}};
  std::vector<std::string> first_log;
  for (const auto& args : argument_lists) {
    SCOPED_TRACE(testing::PrintToString(args));
    TempDir dir;
    write_file(dir.path() / "export.txt", "1001;3;2024;a\r\n1002;3;2024;b\r\n");
    const SageRun run = run_checked(dir.path(), {}, args);
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.err, "");
    const std::map<std::string, std::string> expected_files = {
        {"Zusammenfassung_1001_3_2024.txt", "1001;3;2024;a\r\n"},
        {"Zusammenfassung_1002_3_2024.txt", "1002;3;2024;b\r\n"}};
    EXPECT_EQ(summaries(dir.path()), expected_files);
    if (first_log.empty()) first_log = canonical(run.log);
    EXPECT_EQ(canonical(run.log), first_log);
  }
}

TEST(Startup, SecondRunReplacesTheLog) {
  TempDir dir;
  write_file(dir.path() / "a/export.txt", "1001;3;2024;a\n1002;3;2024;b\n1003;3;2024;c\n");
  const SageRun first = run_checked(dir.path());
  ASSERT_EQ(first.result.exit_status, 0);
  fs::remove_all(dir.path() / "a");

  // A shorter log than the first one: no line of the first may be left over.
  const SageRun second = run_checked(dir.path());
  EXPECT_EQ(second.result.exit_status, 0);
  EXPECT_LT(second.result.out.size(), first.result.out.size());
  EXPECT_EQ(canonical(second.log), ExpectedLog{}.messages());
}

// ---------------------------------------------------------------------------
// Two runs in one folder: the second waits for the first instead of mixing
// its lines into the same log.txt and summaries.

constexpr std::string_view WAITING =
    "another run is working in this folder; waiting for it to finish\n";

#ifndef _WIN32  // flock(2), strace and the shell are POSIX here

// The folder's part of the run's lock as any other program takes it (flock(1)
// in a script, another run): flock(2) on an open descriptor of the folder,
// held until release() or the end of the holder.
class FolderFlock {
 public:
  explicit FolderFlock(const fs::path& dir)
      : m_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  FolderFlock(const FolderFlock&) = delete;
  FolderFlock& operator=(const FolderFlock&) = delete;
  ~FolderFlock() { release(); }

  // flock(2) with `how` (LOCK_EX, LOCK_EX | LOCK_NB): 0, or the errno.
  int take(int how) {
    if (m_fd < 0) return EBADF;
    return ::flock(m_fd, how) == 0 ? 0 : errno;
  }
  void release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
};

TEST(Startup, RunWaitsWhileAnotherProcessHoldsTheFolder) {
  struct Case {
    std::string name;
    bool log_is_directory;
  };
  // The folder is the part of the run's lock that every run takes first,
  // whatever log.txt is.
  const std::vector<Case> cases = {
      {"the lock on the folder, log.txt a file", false},
      {"the lock on the folder, log.txt a directory", true},
  };
  const std::string log_report = "cannot write a line to log.txt: Is a directory (os error 21)\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.path() / "export.txt", "1001;3;2024;a\r\n");
    if (c.log_is_directory) fs::create_directory(dir.path() / "log.txt");
    // The test holds the folder until it has seen the run wait for it.
    FolderFlock holder(dir.path());
    ASSERT_EQ(holder.take(LOCK_EX), 0);
    BackgroundRun tool(dir.path(), {});
    EXPECT_TRUE(tool.err_until(WAITING).starts_with(WAITING)) << "the run did not wait";
    EXPECT_FALSE(tool.has_ended());
    holder.release();
    const RunResult result = tool.finish();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    const ExpectedLog expected{.files = {read_block("export.txt", 1)},
                               .entries = 1,
                               .groups = {group_line("1001", "3", "2024", 1)},
                               .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1)}};
    const std::vector<std::string> lines = messages(result.out);
    EXPECT_EQ(canonical(lines), expected.messages());
    EXPECT_EQ(read_file(dir.path() / "Zusammenfassung_1001_3_2024.txt"), "1001;3;2024;a\r\n");
    if (c.log_is_directory) {
      std::string reports;
      for (std::size_t line = 0; line < lines.size(); ++line) reports += log_report;
      EXPECT_EQ(result.err, std::string(WAITING) + reports);
    } else {
      EXPECT_EQ(result.err, WAITING);
      EXPECT_EQ(read_file(dir.path() / "log.txt"), result.out);
    }
  }
}

// The lock is held for the whole run, also where it is the folder's: while
// the run is held at its summary's open, another process cannot take it.
TEST(Startup, RunHoldsTheLockUntilItEnds) {
  if (!faults::strace_can_inject()) GTEST_SKIP() << "strace holds the run at its summary";
  struct Case {
    std::string name;
    bool log_is_directory;
  };
  const std::vector<Case> cases = {
      {"the folder, log.txt a file", false},
      {"the folder, log.txt a directory", true},
  };
  const std::string summary = "Zusammenfassung_1001_3_2024.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.path() / "export.txt", "1001;3;2024;a\r\n");
    if (c.log_is_directory) fs::create_directory(dir.path() / "log.txt");
    // The try falls into the time the run stands still at that open.
    int tried = -1;
    RunResult result;
    {
      faults::HeldBeforeCall held("openat", summary,
                                  [&] { tried = FolderFlock(dir.path()).take(LOCK_EX | LOCK_NB); });
      result = run_sage(dir.path(), held.prefix());
      ASSERT_TRUE(held.action_ran()) << "the run never came to open its summary";
    }
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(tried, EWOULDBLOCK) << "the lock was free during the run";
    EXPECT_EQ(read_file(dir.path() / summary), "1001;3;2024;a\r\n");
  }
}

// A fault the run cannot handle (here: an exception thrown where the first
// summary is opened) ends it with status 101 and a one-line diagnostic, not
// with the status of a summary that could not be written.
TEST(Startup, InternalFaultEndsTheRunWithStatus101) {
  TempDir dir;
  write_file(dir.path() / "export.txt", "1001;3;2024;a\n");
  const RunResult result = run_sage(dir.path(), faults::internal_fault());
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_EQ(result.err, "qel_converter_sage: internal error: injected fault\n");
  EXPECT_EQ(summary_files(dir.path()), std::vector<std::string>{});
}

// Two runs of the tool started together: one waits for the other, so that
// log.txt is one run's log whole and every summary is written by one run.
TEST(Startup, TwoRunsStartedTogetherDoNotMix) {
  constexpr int LINES = 4000;
  constexpr int GROUPS = 4;
  TempDir dir;
  TempDir outside(TempDir::CurrentDir::Keep);
  std::string input;
  std::map<std::string, std::string> expected_files;
  // The run that comes second finds the first one's summaries.
  ExpectedLog first_log{
      .files = {read_block("export.txt", LINES)}, .entries = LINES, .groups = {}, .written = {}};
  ExpectedLog second_log = first_log;
  for (int line = 0; line < LINES; ++line) {
    const std::string client = std::to_string(1001 + line % GROUPS);
    const std::string text = client + ";3;2024;Zeile " + std::to_string(line) + ";1234,56";
    input += text + "\n";
    expected_files["Zusammenfassung_" + client + "_3_2024.txt"] += text + "\r\n";
  }
  for (int group = 0; group < GROUPS; ++group) {
    const std::string client = std::to_string(1001 + group);
    const std::string summary = "Zusammenfassung_" + client + "_3_2024.txt";
    for (ExpectedLog* log : {&first_log, &second_log}) {
      log->groups.push_back(group_line(client, "3", "2024", LINES / GROUPS));
    }
    first_log.written.push_back(written_block(summary, LINES / GROUPS));
    second_log.written.push_back(written_block(summary, LINES / GROUPS, Existing::yes));
  }
  write_file(dir.path() / "export.txt", input);

  // The first run's output goes to files outside the folder; the shell
  // waits for it and leaves its status there too.
  const std::string script =
      "\"$0\" >\"$1/out\" 2>\"$1/err\" & \"$0\"; status=$?; wait $!; echo $? >\"$1/status\"; "
      "exit $status";
  const RunResult started_second =
      run({"sh", "-c", script, sage_exe(), outside.path().string()}, dir.path());
  EXPECT_FALSE(started_second.timed_out);
  EXPECT_EQ(started_second.exit_status, 0);
  EXPECT_EQ(read_file(outside.path() / "status"), "0\n");
  const std::string first_out = read_file(outside.path() / "out");
  const std::string first_err = read_file(outside.path() / "err");

  // Each run has its whole log on its standard output, every line stamped,
  // one of them as the first and the other as the second run; log.txt is
  // the second one's.
  const std::vector<std::string> first = canonical(messages(first_out));
  const std::vector<std::string> second = canonical(messages(started_second.out));
  const bool background_first = first == first_log.messages();
  EXPECT_TRUE(background_first || first == second_log.messages()) << first_out;
  EXPECT_TRUE(second == (background_first ? second_log : first_log).messages())
      << started_second.out;
  EXPECT_TRUE(read_file(dir.path() / "log.txt") ==
              (background_first ? started_second.out : first_out));
  EXPECT_TRUE(summaries(dir.path()) == expected_files) << "the summaries differ";
  // The one that came second may have waited, and then said so once.
  for (const std::string* err : {&first_err, &started_second.err}) {
    EXPECT_TRUE(*err == "" || *err == WAITING) << *err;
  }
  EXPECT_FALSE(first_err == WAITING && started_second.err == WAITING);
}

#endif  // _WIN32

#ifdef _WIN32
// Windows has no flock: this test holds the parts of the run's lock through
// the tool's own seam (the folder's mutex, the byte of log.txt, or both),
// until it has seen the tool, started meanwhile, wait.
TEST(Startup, RunWaitsWhileAnotherProcessHoldsTheFolder) {
  struct Case {
    std::string name;
    bool log_is_directory;
    bool folder_held;  // else only the byte of log.txt, taken from another folder
  };
  const std::vector<Case> cases = {{"the folder and the byte of log.txt", false, true},
                                   {"only the byte of log.txt", false, false},
                                   {"the folder, log.txt a directory", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir elsewhere(TempDir::CurrentDir::Keep);
    write_file(dir.path() / "export.txt", "1001;3;2024;a\r\n");
    if (c.log_is_directory) fs::create_directory(dir.path() / "log.txt");
    std::optional<converter::platform::LockedRun> held(converter::platform::RunLock::take(
        c.folder_held ? dir.path() : elsewhere.path(), dir.path() / "log.txt", [] {}));
    ASSERT_EQ(held->log.has_value(), !c.log_is_directory);
    BackgroundRun tool(dir.path(), {});
    const std::string err_while_held = tool.err_until(WAITING);
    EXPECT_TRUE(err_while_held.starts_with(WAITING)) << err_while_held;
    EXPECT_FALSE(tool.has_ended());
    held.reset();
    const RunResult result = tool.finish();
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(result.err.starts_with(WAITING)) << result.err;
    EXPECT_EQ(read_file(dir.path() / "Zusammenfassung_1001_3_2024.txt"), "1001;3;2024;a\r\n");
    if (!c.log_is_directory) {
      EXPECT_EQ(result.err, WAITING);
    }
  }
}
#endif

// Making the logger's flusher thread impossible to create is the one way to
// stop the logger from starting: glibc tries clone3 first, then clone.
TEST(Startup, LoggerThatCannotStartEndsTheRunBeforeAnyInputIsRead) {
#ifdef _WIN32
  GTEST_SKIP() << "strace, which makes thread creation fail, is Linux-only";
#endif
  if (run({"strace", "-qq", "-o", "/dev/null", "true"}, fs::current_path()).exit_status != 0) {
    GTEST_SKIP() << "strace is missing or may not trace here; it makes thread creation fail";
  }
  TempDir dir;
  TempDir trace_dir(TempDir::CurrentDir::Keep);
  const fs::path trace = trace_dir.path() / "trace";
  write_file(dir.path() / "sub/export.txt", "1001;3;2024;a\r\n");
  const auto inputs_before = snapshot_inputs(dir.path());

  const RunResult result =
      run_sage(dir.path(), {"strace", "-f", "-qq", "-o", trace.string(), "-e",
                            "trace=clone,clone3,openat,open,getdents64", "-e",
                            "inject=clone3:error=ENOSYS", "-e", "inject=clone:error=EAGAIN"});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "Error: the logger could not be started\n\nCaused by:\n"
            "    cannot start the log flusher thread: Resource temporarily unavailable\n");
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fs::exists(dir.path() / "log.txt"));
  EXPECT_EQ(summary_files(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(snapshot_inputs(dir.path()), inputs_before);

  // The trace proves that the failure was injected and that no directory was
  // listed and no input opened afterwards.
  const std::string calls = read_file(trace);
  EXPECT_NE(calls.find("(INJECTED)"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("getdents64("), std::string::npos) << calls;
  EXPECT_EQ(calls.find("export.txt"), std::string::npos) << calls;
}

}  // namespace
}  // namespace test_support::e2e
