// The run's lock ends its tries: a by-name status query of log.txt that
// fails says nothing about where the name leads, and the run goes on with
// the file it locked; a name that never reaches the locked file, try after
// try, ends the tries, and the run goes on without log.txt. Either way the
// run ends.
#include <gtest/gtest.h>

#ifndef _WIN32  // LD_PRELOAD

#include <errno.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/blocked_summary.hpp"
#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/faults.hpp"
#include "support/run_without_log.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

// Cut off well before run()'s own limit: a run that spins never ends.
std::vector<std::string> within_20_seconds(std::vector<std::string> prefix) {
  prefix.insert(prefix.begin(), {"timeout", "-s", "KILL", "20"});
  return prefix;
}

TEST(LockEnds, AStatusOfLogTxtThatCannotBeToldIsTakenAsTheLockedFile) {
  TempDir dir;
  write_groups_input(dir.path());
  const SageRun run =
      run_checked(dir.path(), within_20_seconds(faults::fail_name_status("log.txt", EIO)));
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  ExpectedLog expected = groups_input_log();
  std::map<std::string, std::string> expected_files;
  for (int group = 0; group < GROUP_COUNT; ++group) {
    expected.written.push_back(written_block(summary_name(group), LINES_PER_GROUP));
    expected_files[summary_name(group)] = summary_bytes(group);
  }
  EXPECT_EQ(canonical(run.log), expected.messages());
  EXPECT_EQ(summaries(dir.path()), expected_files);
}

TEST(LockEnds, ANameThatNeverReachesTheLockedFileEndsTheTries) {
  TempDir dir;
  write_groups_input(dir.path());
  expect_whole_run_without_log(
      run_sage(dir.path(), within_20_seconds(faults::fail_name_status("log.txt", ENOENT))),
      dir.path(), "the file was replaced again and again while the run locked it");
}

}  // namespace
}  // namespace test_support::e2e

#endif  // _WIN32
