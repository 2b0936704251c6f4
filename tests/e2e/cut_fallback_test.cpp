// A rerun on a file system that cannot cut an open file (smbnetfs fails
// ftruncate of a write-only descriptor with EIO, yet truncates at an open):
// the old summaries and the old log.txt are emptied by opening their names
// again with truncation, and the run ends as on any other file system.
// (Where that fails too: write_failures_test and faults_test.)
#include <gtest/gtest.h>

#ifndef _WIN32  // strace is Linux-only

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/blocked_summary.hpp"
#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/faults.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

TEST(CutFallback, RerunWhereNoOpenFileCanBeCutReplacesSummariesAndLogWhole) {
  if (!faults::strace_can_inject()) {
    GTEST_SKIP() << "strace is missing or may not trace here; it makes every cut fail";
  }
  TempDir dir;
  TempDir trace_dir(TempDir::CurrentDir::Keep);
  const fs::path trace = trace_dir.path() / "trace";
  write_groups_input(dir.path());
  // Longer than what replaces them: a rest that was not cut would show.
  write_file(dir.path() / "log.txt", std::string(20000, 'o') + "\n");
  for (int group = 0; group < GROUP_COUNT; ++group) {
    write_file(dir.path() / summary_name(group), std::string(300, 'o') + "\r\n");
  }

  // Every ftruncate of the run fails, and is not made.
  const SageRun run =
      run_checked(dir.path(), {"strace", "-f", "--quiet=all", "-o", trace.string(), "-e",
                               "trace=ftruncate", "-e", "inject=ftruncate:error=EIO"});
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  ExpectedLog expected = groups_input_log();
  std::map<std::string, std::string> expected_files;
  for (int group = 0; group < GROUP_COUNT; ++group) {
    expected.written.push_back(written_block(summary_name(group), LINES_PER_GROUP, Existing::yes));
    expected_files[summary_name(group)] = summary_bytes(group);
  }
  EXPECT_EQ(canonical(run.log), expected.messages());
  EXPECT_EQ(summaries(dir.path()), expected_files);
  // run_checked compared log.txt with the standard output. Each of the
  // five cuts failed.
  const std::string calls = read_file(trace);
  std::size_t injected = 0;
  for (std::size_t at = calls.find("(INJECTED)"); at != std::string::npos;
       at = calls.find("(INJECTED)", at + 1)) {
    ++injected;
  }
  EXPECT_EQ(injected, std::size_t{GROUP_COUNT + 1}) << calls;
}

}  // namespace
}  // namespace test_support::e2e

#endif  // _WIN32
