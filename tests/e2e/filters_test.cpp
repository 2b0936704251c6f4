// The walk's filters seen from outside: only regular files whose name ends
// in ".txt" and does not begin with "Zusammenfassung" (in any letter case)
// are read; directories are walked whatever their name; links are neither
// read nor followed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

TEST(Filters, OnlyRegularTxtFilesThatAreNotSummariesAreRead) {
  TempDir dir;
  // Each rejected file holds a valid line of a key of its own, so reading it
  // would show as a group.
  const auto rejected_bytes = [](std::string_view name) {
    return "9999;3;2024;" + std::string(name) + "\n";
  };
  const std::string_view rejected[] = {
      "other.csv",
      "export.txt.bak",
      "a.TXT",
      "notxt",
      "Zusammenfassung.txt",
      "Zusammenfassung_1001_3_2024.txt",
      "sub/Zusammenfassung_old.txt",
      "sub/ZUSAMMENFASSUNG_alt.txt",
  };
  for (std::string_view name : rejected) write_file(dir.path() / name, rejected_bytes(name));
  // Directories named like inputs or summaries are still walked, and names
  // that begin with ".." are names like any other.
  write_file(dir.path() / "folder.txt/inner.txt", "1001;3;2024;inner\n");
  write_file(dir.path() / "..alt/..dots.txt", "1004;3;2024;dots\n");
  write_file(dir.path() / "Zusammenfassung_dir/kept.txt", "1002;3;2024;kept\n");
  // Neither a link to a file nor one to a directory is read or followed, so
  // real.txt is read exactly once.
  write_file(dir.path() / "data/real.txt", "1003;3;2024;real\n");
#ifndef _WIN32  // links need a privilege on Windows, and wine makes none
  fs::create_symlink("data/real.txt", dir.path() / "link.txt");
  fs::create_directory_symlink("data", dir.path() / "linked_dir");
#endif

  const SageRun run = run_checked(dir.path());
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  const std::map<std::string, std::string> expected_files = {
      {"Zusammenfassung_1001_3_2024.txt", "1001;3;2024;inner\r\n"},
      {"Zusammenfassung_1002_3_2024.txt", "1002;3;2024;kept\r\n"},
      {"Zusammenfassung_1003_3_2024.txt", "1003;3;2024;real\r\n"},
      {"Zusammenfassung_1004_3_2024.txt", "1004;3;2024;dots\r\n"},
      // Left from before the run and not read.
      {"Zusammenfassung.txt", rejected_bytes("Zusammenfassung.txt")}};
  EXPECT_EQ(summaries(dir.path()), expected_files);
  const ExpectedLog expected{
      .files = {read_block("inner.txt", 1), read_block("kept.txt", 1), read_block("real.txt", 1),
                read_block("..dots.txt", 1)},
      .entries = 4,
      .groups = {group_line("1001", "3", "2024", 1), group_line("1002", "3", "2024", 1),
                 group_line("1003", "3", "2024", 1), group_line("1004", "3", "2024", 1)},
      .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1, Existing::yes),
                  written_block("Zusammenfassung_1002_3_2024.txt", 1),
                  written_block("Zusammenfassung_1003_3_2024.txt", 1),
                  written_block("Zusammenfassung_1004_3_2024.txt", 1)}};
  EXPECT_EQ(canonical(run.log), expected.messages());
}

}  // namespace
}  // namespace test_support::e2e
