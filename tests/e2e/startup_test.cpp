// The tool's start and end as a whole process: the start-up line, log.txt as
// an exact copy of the standard output, ignored arguments, a log that starts
// afresh with every run, and the report when the logger cannot start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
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
