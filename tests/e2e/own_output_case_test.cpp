// A summary named in another letter case, e.g.
// "zusammenfassung_1001_3_2024.txt", is the tool's own output and not read,
// on every platform: on a folder that ignores case (Windows; exFAT, FAT or
// SMB on Linux) it is the very file the tool writes as
// "Zusammenfassung_1001_3_2024.txt", and read it would add its own lines to
// itself every run. The root's log.txt in any case is the run's own file
// too; one in a sub-folder is an export. The accepted ending ".txt" keeps its
// case: "MAERZ.TXT" is not read.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/files.hpp"
#include "support/mounts.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

TEST(OwnOutputCase, SummariesAndTheLogInAnyLetterCaseAreNotRead) {
  TempDir dir;
  // Where spellings are one name, the lower-case summary is the one the run
  // replaces and the upper-case log name is log.txt; elsewhere both are
  // files of their own that the run leaves as they are.
  const bool one_name = folder_ignores_case(dir.path());
  const std::string summary = crlf_lines({"1001;3;2024;a", "1001;3;2024;b"});
  write_file(dir.path() / "export.txt", "1001;3;2024;a\n1001;3;2024;b\n");
  // Left by an earlier run, in the case a user or a copy tool gave it.
  write_file(dir.path() / "zusammenfassung_1001_3_2024.txt", summary);
  // A group that no longer occurs: read, it would show as a group of its own.
  const std::string stale = crlf_lines({"1002;3;2024;old"});
  write_file(dir.path() / "ZUSAMMENFASSUNG_1002_3_2024.txt", stale);
  const std::string old_log = "1004;3;2024;old log\n";
  write_file(dir.path() / "LOG.txt", old_log);
  write_file(dir.path() / "sub" / "Log.txt", "1003;3;2024;sub log\n");
  write_file(dir.path() / "MAERZ.TXT", "1005;3;2024;upper ending\n");

  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("run " + std::to_string(pass));
    const Existing existing = pass == 2 ? Existing::yes : Existing::no;
    const ExpectedLog expected{
        .files = {read_block("export.txt", 2), read_block("Log.txt", 1)},
        .entries = 3,
        .groups = {group_line("1001", "3", "2024", 2), group_line("1003", "3", "2024", 1)},
        .written = {written_block("Zusammenfassung_1001_3_2024.txt", 2,
                                  one_name ? Existing::yes : existing),
                    written_block("Zusammenfassung_1003_3_2024.txt", 1, existing)}};
    const SageRun run = run_checked(dir.path());
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(canonical(run.log), expected.messages());
    // One file per group, holding the group's lines once.
    std::map<std::string, std::string> expected_files = {
        {"zusammenfassung_1001_3_2024.txt", summary},
        {"ZUSAMMENFASSUNG_1002_3_2024.txt", stale},
        {"Zusammenfassung_1003_3_2024.txt", crlf_lines({"1003;3;2024;sub log"})}};
    if (!one_name) expected_files.emplace("Zusammenfassung_1001_3_2024.txt", summary);
    EXPECT_EQ(summaries(dir.path()), expected_files);
    if (!one_name) {
      EXPECT_EQ(read_file(dir.path() / "LOG.txt"), old_log);
    }
  }
}

}  // namespace
}  // namespace test_support::e2e
