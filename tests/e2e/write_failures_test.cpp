// A summary file that cannot be written ends the run with exit status 1 and
// the I/O error's report; summaries written before it stay complete and no
// group after it is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/system.hpp"
#endif
#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int GROUP_COUNT = 5;

std::string client(int group) {
  return std::to_string(1001 + group);
}
std::string summary_name(int group) {
  return "Zusammenfassung_" + client(group) + "_3_2024.txt";
}
const std::string BLOCKED = summary_name(2);
std::string summary_bytes(int group) {
  return crlf_lines({client(group) + ";3;2024;first", client(group) + ";3;2024;second"});
}

TEST(WriteFailures, FirstSummaryThatCannotBeWrittenEndsTheRun) {
#ifndef _WIN32
  ASSERT_TRUE(fs::is_character_file("/dev/full"));
#endif
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> block;
    std::string cause;
  };
  const std::vector<Case> cases = {
#ifdef _WIN32  // a directory is "access denied" there, in the system's words; no /dev/full
      {"a directory in its place cannot be opened",
       [](const fs::path& at) { fs::create_directory(at); },
       converter::platform::os_error(5).display()},
#else
      {"a directory in its place cannot be opened",
       [](const fs::path& at) { fs::create_directory(at); }, "Is a directory (os error 21)"},
      {"a link to /dev/full cannot be written",
       [](const fs::path& at) { fs::create_symlink("/dev/full", at); },
       "No space left on device (os error 28)"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string input;
    ExpectedLog expected{.files = {read_block("export.txt", 2 * GROUP_COUNT)},
                         .entries = 2 * GROUP_COUNT,
                         .groups = {},
                         .written = {}};
    for (int group = 0; group < GROUP_COUNT; ++group) {
      input += client(group) + ";3;2024;first\n" + client(group) + ";3;2024;second\n";
      expected.groups.push_back(group_line(client(group), "3", "2024", 2));
    }
    write_file(dir.path() / "export.txt", input);
    c.block(dir.path() / BLOCKED);
    const fs::file_type blocker_type = fs::symlink_status(dir.path() / BLOCKED).type();

    const SageRun run = run_checked(dir.path());
    EXPECT_EQ(run.result.exit_status, 1);
    EXPECT_EQ(run.result.err, io_error_report(c.cause));
    EXPECT_EQ(fs::symlink_status(dir.path() / BLOCKED).type(), blocker_type);

    // The groups are written in the map's order, which the log tells: every
    // file before the blocked one is complete, none after it exists.
    const std::vector<Block> blocks = writer_blocks(run.log);
    ASSERT_FALSE(blocks.empty());
    const Block blocked_block = {"Writing to file " + BLOCKED,
                                 "    File already exists, overwriting it"};
    EXPECT_EQ(blocks.back(), blocked_block);
    const std::vector<Block> completed(blocks.begin(), blocks.end() - 1);
    std::map<std::string, std::string> expected_files;
    for (int group = 0; group < GROUP_COUNT; ++group) {
      if (std::ranges::find(completed, written_block(summary_name(group), 2)) != completed.end()) {
        expected_files[summary_name(group)] = summary_bytes(group);
      }
    }
    EXPECT_EQ(expected_files.size(), completed.size());
    EXPECT_EQ(summaries(dir.path()), expected_files);

    expected.written = completed;
    expected.written.push_back(blocked_block);
    EXPECT_EQ(canonical(run.log), expected.messages());
  }
}

}  // namespace
}  // namespace test_support::e2e
