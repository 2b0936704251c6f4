// A summary name that reaches a file the run already used: an input (a hard
// link or a symbolic link by that name), or a summary written earlier in the
// run (on a file system that ignores case, Zusammenfassung_abc_... and
// Zusammenfassung_ABC_... are one file; a link from one summary name to the
// other stands in for it here). The file is left as it is and the writing
// run ends with the report and status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view SUMMARY = "Zusammenfassung_1001_3_2024.txt";
const std::string INPUT = "1001;3;2024;a\n1001;3;2024;b\n";

TEST(SameFile, SummaryNameLinkedToAnInputLeavesTheInputAlone) {
#ifdef _WIN32
  GTEST_SKIP() << "links need a privilege on Windows, and wine makes none";
#endif
  struct Case {
    std::string name;
    void (*link)(const fs::path& target, const fs::path& link);
  };
  const std::vector<Case> cases = {
      {"hard link",
       [](const fs::path& target, const fs::path& link) { fs::create_hard_link(target, link); }},
      {"symbolic link",
       [](const fs::path&, const fs::path& link) { fs::create_symlink("sub/export.txt", link); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.path() / "sub/export.txt", INPUT);
    c.link(dir.path() / "sub/export.txt", dir.path() / SUMMARY);

    const SageRun run = run_checked(dir.path());
    EXPECT_EQ(run.result.exit_status, 1);
    EXPECT_EQ(run.result.err,
              io_error_report(std::string(SUMMARY) +
                              " is the same file as the input file ./sub/export.txt"));
    EXPECT_EQ(read_file(dir.path() / "sub/export.txt"), INPUT);
    EXPECT_EQ(read_file(dir.path() / SUMMARY), INPUT);
    const ExpectedLog expected{.files = {read_block("export.txt", 2)},
                               .entries = 2,
                               .groups = {group_line("1001", "3", "2024", 2)},
                               .written = {{"Writing to file " + std::string(SUMMARY),
                                            "    File already exists, overwriting it"}}};
    EXPECT_EQ(canonical(run.log), expected.messages());
  }
}

TEST(SameFile, SummaryNameReachingAnEarlierSummaryIsNotWrittenOver) {
#ifdef _WIN32
  GTEST_SKIP() << "links need a privilege on Windows, and wine makes none";
#endif
  TempDir dir;
  write_file(dir.path() / "export.txt", "1001;3;2024;a\n1002;3;2024;b\n1002;3;2024;c\n");
  // Dangling until one of the two groups is written: whichever comes first
  // creates the file, and the other one then finds it.
  fs::create_symlink("Zusammenfassung_1001_3_2024.txt",
                     dir.path() / "Zusammenfassung_1002_3_2024.txt");

  const SageRun run = run_checked(dir.path());
  EXPECT_EQ(run.result.exit_status, 1);
  const std::vector<Block> blocks = writer_blocks(run.log);
  ASSERT_EQ(blocks.size(), 2u);
  const bool first_is_1001 = blocks[0][0].ends_with("_1001_3_2024.txt");
  const std::string first = first_is_1001 ? "1001" : "1002";
  const std::string second = first_is_1001 ? "1002" : "1001";
  const std::string first_name = "Zusammenfassung_" + first + "_3_2024.txt";
  const std::string second_name = "Zusammenfassung_" + second + "_3_2024.txt";
  EXPECT_EQ(run.result.err, io_error_report(second_name + " is the same file as " + first_name +
                                            ", written earlier in this run"));

  // The first summary is complete, and the second did not cut it.
  const std::map<std::string, std::string> lines = {
      {"1001", crlf_lines({"1001;3;2024;a"})},
      {"1002", crlf_lines({"1002;3;2024;b", "1002;3;2024;c"})}};
  EXPECT_EQ(read_file(dir.path() / "Zusammenfassung_1001_3_2024.txt"), lines.at(first));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "Zusammenfassung_1002_3_2024.txt"));
  const ExpectedLog expected{
      .files = {read_block("export.txt", 3)},
      .entries = 3,
      .groups = {group_line("1001", "3", "2024", 1), group_line("1002", "3", "2024", 2)},
      .written = {written_block(first_name, first_is_1001 ? 1 : 2),
                  {"Writing to file " + second_name, "    File already exists, overwriting it"}}};
  EXPECT_EQ(canonical(run.log), expected.messages());
}

}  // namespace
}  // namespace test_support::e2e
