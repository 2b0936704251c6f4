// Runs as an ordinary user (UNPRIVILEGED_ID) in a tree it owns, so that
// file modes take effect: root would read and write regardless of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

TEST_F(Unprivileged, UnreadableFileIsSkippedAndUnlistableFolderIsReported) {
  write_file(root() / "open.txt", "1001;3;2024;open\n");
  write_file(root() / "secret.txt", "1001;3;2024;secret\n");
  write_file(root() / "locked/hidden.txt", "1001;3;2024;hidden\n");
  const SageRun run = run_as_nobody({{"secret.txt", fs::perms::none}, {"locked", fs::perms::none}});
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  const std::map<std::string, std::string> expected_files = {
      {"Zusammenfassung_1001_3_2024.txt", crlf_lines({"1001;3;2024;open"})}};
  EXPECT_EQ(summaries(root()), expected_files);
  const ExpectedLog expected{
      .files = {read_block("open.txt", 1), unreadable_block("secret.txt", PERMISSION_DENIED)},
      .entries = 1,
      .groups = {group_line("1001", "3", "2024", 1)},
      .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1)},
      .skipped_directories = {skipped_directory_line("./locked", PERMISSION_DENIED)}};
  EXPECT_EQ(canonical(run.log), expected.messages());
}

// An input that could not be opened is still one of the run's files, by the
// identity its listing gives: a summary name linked to it is refused, not
// written into it.
TEST_F(Unprivileged, SummaryNameLinkedToAnUnreadableInputIsRefused) {
  const std::string write_only = "1003;3;2024;x\n";
  write_file(root() / "wo.txt", write_only);
  write_file(root() / "export.txt", "1003;3;2024;lesbar\n");
  fs::create_hard_link(root() / "wo.txt", root() / "Zusammenfassung_1003_3_2024.txt");
  const SageRun run = run_as_nobody({{"wo.txt", fs::perms::owner_write}});
  EXPECT_EQ(run.result.exit_status, 1);
  EXPECT_EQ(run.result.err, io_error_report("Zusammenfassung_1003_3_2024.txt is the same file as "
                                            "the input file ./wo.txt"));
  EXPECT_EQ(read_file(root() / "wo.txt"), write_only);
  const ExpectedLog expected{
      .files = {read_block("export.txt", 1), unreadable_block("wo.txt", PERMISSION_DENIED)},
      .entries = 1,
      .groups = {group_line("1003", "3", "2024", 1)},
      .written = {{"Writing to file Zusammenfassung_1003_3_2024.txt"}}};
  EXPECT_EQ(canonical(run.log), expected.messages());
}

}  // namespace
}  // namespace test_support::e2e
