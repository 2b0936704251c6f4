/*
 * Builds the input, the expected log and the expected summaries from the same small functions, so
 * that they agree on every name and line. The check takes the order of writing from the run's own
 * log: the last block must be the blocked file's, and the blocks before it decide which summaries
 * must be complete.
 */
#include "support/blocked_summary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "support/files.hpp"

namespace test_support::e2e {

std::string client(int group) {
  return std::to_string(1001 + group);
}

// Also initialises the header's BLOCKED before main(), so it should not depend on another file's
// dynamically initialised globals. Group 2 gives Zusammenfassung_1003_3_2024.txt.
std::string summary_name(int group) {
  return "Zusammenfassung_" + client(group) + "_3_2024.txt";
}

std::string entry(int group, int line) {
  return client(group) + ";3;2024;Lohnart " + std::to_string(100 + line) + ";Gehalt";
}

std::string summary_bytes(int group, int lines) {
  std::string bytes;
  for (int line = 0; line < lines; ++line) bytes += entry(group, line) + "\r\n";
  return bytes;
}

void write_groups_input(const std::filesystem::path& dir) {
  std::string input;
  for (int line = 0; line < LINES_PER_GROUP; ++line) {
    for (int group = 0; group < GROUP_COUNT; ++group) input += entry(group, line) + "\r\n";
  }
  write_file(dir / "sub" / "export.txt", input);
}

ExpectedLog groups_input_log() {
  ExpectedLog expected{.files = {read_block("export.txt", GROUP_COUNT * LINES_PER_GROUP)},
                       .entries = GROUP_COUNT * LINES_PER_GROUP,
                       .groups = {},
                       .written = {}};
  for (int group = 0; group < GROUP_COUNT; ++group) {
    expected.groups.push_back(group_line(client(group), "3", "2024", LINES_PER_GROUP));
  }
  return expected;
}

void expect_writing_stopped_at_blocked(const std::filesystem::path& dir, const SageRun& run,
                                       const std::string& cause, Existing existed,
                                       const std::map<std::string, std::string>& before) {
  EXPECT_EQ(run.result.exit_status, 1);
  EXPECT_EQ(run.result.err, io_error_report(cause));

  // The groups are written in the map's order, which the log tells.
  const std::vector<Block> blocks = writer_blocks(run.log);
  ASSERT_FALSE(blocks.empty());
  Block blocked_block{"Writing to file " + BLOCKED};
  if (existed == Existing::yes) blocked_block.push_back("    File already exists, overwriting it");
  EXPECT_EQ(blocks.back(), blocked_block);

  // Without the last block, which belongs to the file that failed.
  const std::vector<Block> completed(blocks.begin(), blocks.end() - 1);
  std::map<std::string, std::string> expected_files = before;
  std::size_t groups_completed = 0;
  for (int group = 0; group < GROUP_COUNT; ++group) {
    const std::string name = summary_name(group);
    const Existing existing = before.contains(name) ? Existing::yes : Existing::no;
    // The whole block must match, with its line count and, for a file that was there before, the
    // overwrite line. A group without such a block keeps what `before` holds, or stays absent.
    if (std::ranges::find(completed, written_block(name, LINES_PER_GROUP, existing)) !=
        completed.end()) {
      expected_files[name] = summary_bytes(group);
      ++groups_completed;
    }
  }
  // Fails if a block has an unknown name or a wrong count, or appears twice, since each group is
  // counted at most once.
  EXPECT_EQ(groups_completed, completed.size()) << "a completed block names no group";
  std::map<std::string, std::string> files = summaries(dir);
  // Removed only from the files found, so `before` must not contain BLOCKED.
  files.erase(BLOCKED);
  EXPECT_EQ(files, expected_files);

  ExpectedLog expected = groups_input_log();
  // These blocks come from the log itself and were checked above; the comparison below adds the
  // reading and group messages.
  expected.written = completed;
  expected.written.push_back(blocked_block);
  EXPECT_EQ(canonical(run.log), expected.messages());
}

}  // namespace test_support::e2e
