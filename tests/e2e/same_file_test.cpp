// One file, many names: a summary name that reaches a file the run already
// used (an input, read or refused, by a hard link or a symbolic link; the log
// file; a summary written earlier in the run: on a file system that ignores
// case, Zusammenfassung_abc_... and Zusammenfassung_ABC_... are one file, and
// a link from one summary name to the other stands in for it here) is
// refused, the file is left as it is and the run ends with the report and
// status 1. An input with two names is read once.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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

// The refusal comes before anything of the file reached is cut: whatever it
// is to the run (an input read, an input refused for a bad line, the log
// being written), it keeps its bytes.
TEST(SameFile, SummaryNameReachingAFileOfTheRunLeavesThatFileAlone) {
#ifdef _WIN32
  GTEST_SKIP() << "links need a privilege on Windows, and wine makes none";
#endif
  const std::string rejected = "1001;3;2024;a\nkein Kopf\n";
  // A refused name is not overwritten, and the log does not say it is.
  const Block refused_write = {"Writing to file " + std::string(SUMMARY)};
  const ExpectedLog input_read{.files = {read_block("export.txt", 2)},
                               .entries = 2,
                               .groups = {group_line("1001", "3", "2024", 2)},
                               .written = {refused_write}};
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> prepare;
    std::string owner;  // the file reached, as the refusal names it
    ExpectedLog log;
    std::function<void(const fs::path& summary)> expect_unchanged;
  };
  const auto holds_input = [](const fs::path& summary) { EXPECT_EQ(read_file(summary), INPUT); };
  const std::vector<Case> cases = {
      {"hard link to an input",
       [](const fs::path& dir) {
         write_file(dir / "sub/export.txt", INPUT);
         fs::create_hard_link(dir / "sub/export.txt", dir / SUMMARY);
       },
       "the input file ./sub/export.txt", input_read, holds_input},
      {"symbolic link to an input",
       [](const fs::path& dir) {
         write_file(dir / "sub/export.txt", INPUT);
         fs::create_symlink("sub/export.txt", dir / SUMMARY);
       },
       "the input file ./sub/export.txt", input_read, holds_input},
      // Refused for its bad line, it is still one of the run's inputs.
      {"hard link to an input with a bad line",
       [&](const fs::path& dir) {
         write_file(dir / "sub/export.txt", rejected);
         write_file(dir / "good.txt", "1001;3;2024;gut\n");
         fs::create_hard_link(dir / "sub/export.txt", dir / SUMMARY);
       },
       "the input file ./sub/export.txt",
       {.files = {invalid_line_block("export.txt", "kein Kopf"), read_block("good.txt", 1)},
        .entries = 1,
        .groups = {group_line("1001", "3", "2024", 1)},
        .written = {refused_write}},
       [&](const fs::path& summary) { EXPECT_EQ(read_file(summary), rejected); }},
      // Dangling until the run creates log.txt. The log itself is checked
      // by run_checked: it holds the run's lines and nothing else.
      {"symbolic link to the log file",
       [](const fs::path& dir) {
         write_file(dir / "sub/export.txt", INPUT);
         fs::create_symlink("log.txt", dir / SUMMARY);
       },
       "the log file log.txt", input_read,
       [](const fs::path& summary) { EXPECT_EQ(fs::read_symlink(summary), "log.txt"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir.path());

    const SageRun run = run_checked(dir.path());
    EXPECT_EQ(run.result.exit_status, 1);
    EXPECT_EQ(run.result.err,
              io_error_report(std::string(SUMMARY) + " is the same file as " + c.owner));
    c.expect_unchanged(dir.path() / SUMMARY);
    EXPECT_EQ(canonical(run.log), c.log.messages());
  }
}

// Two names of one file are one input: read under the name the walk reaches
// first, refused under the other, and its lines are filed once. The earlier
// name is shown as the walk formed it, with what a name would not show
// replaced.
TEST(SameFile, InputWithTwoNamesIsReadOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "hard links under wine are not checked yet";
#endif
  struct Name {
    std::string path;   // below the walk root, as created
    std::string shown;  // in the log's "Reading file" line
    std::string walk;   // as the walk forms it, in the refusal
  };
  struct Case {
    std::string name;
    Name a;
    Name b;
  };
  const std::vector<Case> cases = {
      {"in the start folder and in a sub-folder",
       {"a.txt", "a.txt", "./a.txt"},
       {"sub/b.txt", "b.txt", "./sub/b.txt"}},
      {"in a sub-folder whose name holds a tab",
       {"a.txt", "a.txt", "./a.txt"},
       {"sub\tdir/b.txt", "b.txt",
        "./sub\xEF\xBF\xBD"
        "dir/b.txt"}},
      // A line separator (U+2028) is shown as U+FFFD in both lines, as a
      // control character is: the log line stays one line in every editor.
      // Both names hold one, since either may be read first.
      {"names that hold a line separator",
       {"a\u2028.txt", "a\uFFFD.txt", "./a\uFFFD.txt"},
       {"sub/b\u2028.txt", "b\uFFFD.txt", "./sub/b\uFFFD.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.path() / c.a.path, "1001;3;2024;einmal\n");
    fs::create_directories((dir.path() / c.b.path).parent_path());
    fs::create_hard_link(dir.path() / c.a.path, dir.path() / c.b.path);

    const SageRun run = run_checked(dir.path());
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(summaries(dir.path()),
              (std::map<std::string, std::string>{
                  {"Zusammenfassung_1001_3_2024.txt", crlf_lines({"1001;3;2024;einmal"})}}));
    // Which name comes first is the walk's choice; exactly one is read.
    const auto log_reading_first = [](const Name& first, const Name& second) {
      return ExpectedLog{
          .files = {read_block(first.shown, 1),
                    unreadable_block(second.shown,
                                     "Error { kind: AlreadyExists, message: \"the "
                                     "same file as " +
                                         first.walk + ", read earlier in this run\" }")},
          .entries = 1,
          .groups = {group_line("1001", "3", "2024", 1)},
          .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1)}}
          .messages();
    };
    const std::vector<std::string> log = canonical(run.log);
    EXPECT_TRUE(log == log_reading_first(c.a, c.b) || log == log_reading_first(c.b, c.a))
        << testing::PrintToString(log);
  }
}

// The earlier name is shown in its own folder, also in a folder walked after
// a sibling: the walk's place of each folder is the one it entered last.
TEST(SameFile, EarlierNameIsShownInItsOwnFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "hard links under wine are not checked yet";
#endif
  TempDir dir;
  // Each folder holds one file under two names; whichever folder the walk
  // enters second is entered after a sibling.
  const std::map<std::string, std::string> partner = {{"a.txt", "./x/b.txt"},
                                                      {"b.txt", "./x/a.txt"},
                                                      {"c.txt", "./y/d.txt"},
                                                      {"d.txt", "./y/c.txt"}};
  write_file(dir.path() / "x" / "a.txt", "1001;3;2024;x\n");
  fs::create_hard_link(dir.path() / "x" / "a.txt", dir.path() / "x" / "b.txt");
  write_file(dir.path() / "y" / "c.txt", "1002;3;2024;y\n");
  fs::create_hard_link(dir.path() / "y" / "c.txt", dir.path() / "y" / "d.txt");

  const SageRun run = run_checked(dir.path());
  EXPECT_EQ(run.result.exit_status, 0);
  std::string reading;
  int refusals = 0;
  for (const std::string& line : run.log) {
    if (line.starts_with("Reading file ")) reading = line.substr(13);
    const std::size_t at = line.find("the same file as ");
    if (at == std::string::npos) continue;
    ++refusals;
    SCOPED_TRACE(reading);
    ASSERT_TRUE(partner.contains(reading));
    EXPECT_EQ(line.substr(at + 17, line.find(", read earlier") - at - 17), partner.at(reading));
  }
  // Each refusal is logged by the parser and by the reading run.
  EXPECT_EQ(refusals, 4);
}

TEST(SameFile, SummaryNameReachingAnEarlierSummaryIsNotWrittenOver) {
#ifdef _WIN32
  GTEST_SKIP() << "links need a privilege on Windows, and wine makes none";
#endif
  // The link either way: the group map's order decides which summary is
  // written first, so that one of the two runs creates the file anew and
  // the other one creates it through the link.
  for (const auto& [link, target] : {std::pair{"1002", "1001"}, std::pair{"1001", "1002"}}) {
    SCOPED_TRACE(std::string("the summary of ") + link + " links to that of " + target);
    const std::string link_name = "Zusammenfassung_" + std::string(link) + "_3_2024.txt";
    const std::string target_name = "Zusammenfassung_" + std::string(target) + "_3_2024.txt";
    TempDir dir;
    write_file(dir.path() / "export.txt", "1001;3;2024;a\n1002;3;2024;b\n1002;3;2024;c\n");
    // Dangling until one of the two groups is written: whichever comes first
    // creates the file, and the other one then finds it.
    fs::create_symlink(target_name, dir.path() / link_name);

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
    EXPECT_EQ(read_file(dir.path() / target_name), lines.at(first));
    EXPECT_TRUE(fs::is_symlink(dir.path() / link_name));
    const ExpectedLog expected{
        .files = {read_block("export.txt", 3)},
        .entries = 3,
        .groups = {group_line("1001", "3", "2024", 1), group_line("1002", "3", "2024", 2)},
        .written = {written_block(first_name, first_is_1001 ? 1 : 2),
                    {"Writing to file " + second_name}}};
    EXPECT_EQ(canonical(run.log), expected.messages());
  }
}

}  // namespace
}  // namespace test_support::e2e
