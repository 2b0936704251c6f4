// A rerun on a file system that cannot cut an open file (smbnetfs fails
// ftruncate of a write-only descriptor with EIO, yet truncates at an open):
// the old summaries and the old log.txt are emptied by opening them again,
// checked, with truncation, and the run ends as on any other file system.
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
#include "support/run_without_log.hpp"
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

// A summary name that is a link (here to a file outside the folder) is
// followed, also by the open that makes the cut again: the file it leads to
// gets the summary, and the link stays.
TEST(CutFallback, ASummaryNameThatIsALinkIsCutThroughTheLink) {
  if (!faults::strace_can_inject()) {
    GTEST_SKIP() << "strace is missing or may not trace here; it makes every cut fail";
  }
  TempDir dir;
  TempDir elsewhere(TempDir::CurrentDir::Keep);
  write_groups_input(dir.path());
  const fs::path filed = elsewhere.path() / "Ablage" / "alt.dat";
  write_file(filed, std::string(300, 'o') + "\r\n");
  fs::create_symlink(filed, dir.path() / summary_name(0));

  const SageRun run =
      run_checked(dir.path(), {"strace", "-f", "--quiet=all", "-o", "/dev/null", "-e",
                               "trace=ftruncate", "-e", "inject=ftruncate:error=EIO"});
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  ExpectedLog expected = groups_input_log();
  std::map<std::string, std::string> expected_files;
  for (int group = 0; group < GROUP_COUNT; ++group) {
    expected.written.push_back(written_block(summary_name(group), LINES_PER_GROUP,
                                             group == 0 ? Existing::yes : Existing::no));
    expected_files[summary_name(group)] = summary_bytes(group);
  }
  EXPECT_EQ(canonical(run.log), expected.messages());
  EXPECT_EQ(summaries(dir.path()), expected_files);
  EXPECT_TRUE(fs::is_symlink(dir.path() / summary_name(0)));
  EXPECT_EQ(read_file(filed), summary_bytes(0));
}

// The cut fails, and before the name is opened again another program puts
// a file of its own in that place: it is not the file the tool checked, so
// nothing of it is cut and nothing is written into it, and the first cut's
// failure is reported as for a file that cannot be cut at all.
TEST(CutFallback, AFilePutInTheNamesPlaceWhileTheCutFailsIsNotWritten) {
  struct Case {
    std::string name;
    std::string file;  // whose cut fails
  };
  const std::vector<Case> cases = {
      {"a summary", BLOCKED},
      {"log.txt", "log.txt"},
  };
  const std::string io_error = "Input/output error (os error 5)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir elsewhere(TempDir::CurrentDir::Keep);
    write_groups_input(dir.path());
    write_file(dir.path() / c.file, std::string(20000, 'o') + "\n");
    write_file(elsewhere.path() / "other", "another program's file\n");
    const std::vector<std::string> prefix = faults::fail_cut(
        dir.path() / c.file, "mv '" + (elsewhere.path() / "other").string() + "' " + c.file);

    if (c.file == BLOCKED) {
      const SageRun run = run_checked(dir.path(), prefix);
      expect_writing_stopped_at_blocked(dir.path(), run, io_error, Existing::yes);
    } else {
      expect_whole_run_without_log(run_sage(dir.path(), prefix), dir.path(), io_error);
    }
    EXPECT_FALSE(fs::exists(elsewhere.path() / "other"));
    EXPECT_EQ(read_file(dir.path() / c.file), "another program's file\n");
  }
}

// The cut of log.txt fails, and before the name is opened again another
// program moves the file away and puts a link to it in its place: the name
// now reaches the file checked, but only through a link, which the tool
// never follows for log.txt. The link is not opened, the moved file keeps
// what it had, and the first cut's failure is reported for every line.
TEST(CutFallback, LogTxtMadeALinkWhileItsCutFailsIsNotWrittenThrough) {
  TempDir dir;
  TempDir elsewhere(TempDir::CurrentDir::Keep);
  write_groups_input(dir.path());
  const std::string old_log = std::string(20000, 'o') + "\n";
  write_file(dir.path() / "log.txt", old_log);
  const fs::path moved = elsewhere.path() / "moved.txt";
  const std::vector<std::string> prefix =
      faults::fail_cut(dir.path() / "log.txt", "mv log.txt '" + moved.string() + "' && ln -s '" +
                                                   moved.string() + "' log.txt");

  expect_whole_run_without_log(run_sage(dir.path(), prefix), dir.path(),
                               "Input/output error (os error 5)");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "log.txt"));
  EXPECT_EQ(read_file(moved), old_log);
}

}  // namespace
}  // namespace test_support::e2e

#endif  // _WIN32
