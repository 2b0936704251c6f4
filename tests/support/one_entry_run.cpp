/*
 * Checks the one run's summaries and log against literals worked out from the entry 1001;3;2024;x.
 */
#include "support/one_entry_run.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"

namespace test_support::e2e {

void expect_one_entry_converted(const std::filesystem::path& dir, std::string_view shown) {
  const SageRun run = run_checked(dir);
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  // The whole map is compared, so a surplus summary fails as a missing one does; the entry's LF
  // comes out as CRLF.
  const std::map<std::string, std::string> expected_files = {
      {"Zusammenfassung_1001_3_2024.txt", "1001;3;2024;x\r\n"}};
  EXPECT_EQ(summaries(dir), expected_files);
  // Only the read block depends on `shown`.
  const ExpectedLog expected{.files = {read_block(shown, 1)},
                             .entries = 1,
                             .groups = {group_line("1001", "3", "2024", 1)},
                             .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1)}};
  EXPECT_EQ(canonical(run.log), expected.messages());
}

}  // namespace test_support::e2e
