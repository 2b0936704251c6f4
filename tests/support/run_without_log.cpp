/*
 * Builds the expected summaries and log blocks group by group, then derives the expected error
 * stream from the lines the run itself printed.
 */
#include "support/run_without_log.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "support/blocked_summary.hpp"
#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/log_lines.hpp"

namespace test_support::e2e {

void expect_whole_run_without_log(const RunResult& result, const std::filesystem::path& dir,
                                  const std::string& io_error) {
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  ExpectedLog expected = groups_input_log();
  std::map<std::string, std::string> expected_files;
  for (int group = 0; group < GROUP_COUNT; ++group) {
    expected.written.push_back(written_block(summary_name(group), LINES_PER_GROUP));
    expected_files[summary_name(group)] = summary_bytes(group);
  }
  const std::vector<std::string> lines = messages(result.out);
  EXPECT_EQ(canonical(lines), expected.messages());
  std::string reports;
  // One report for each line on standard output: three lines need exactly three identical reports,
  // with nothing between them. The lines are counted as printed, before canonical(), whose result
  // serves only the comparison above.
  for (std::size_t line = 0; line < lines.size(); ++line) {
    reports += "cannot write a line to log.txt: " + io_error + "\n";
  }
  EXPECT_EQ(result.err, reports);
  EXPECT_EQ(summaries(dir), expected_files);
}

}  // namespace test_support::e2e
