// Where file names ignore letter case (Windows), a summary named in another
// case, e.g. "zusammenfassung_1001_3_2024.txt", is the very file the tool
// writes as "Zusammenfassung_1001_3_2024.txt". It must not be read as input,
// or every run would add its own lines to it again. The accepted ending
// ".txt" keeps its case: "MAERZ.TXT" is not read.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/system.hpp"
#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

TEST(OwnOutputCase, SummariesInAnyLetterCaseAreNotReadAndDoNotGrow) {
  if (!converter::platform::FILE_NAMES_IGNORE_CASE) {
    GTEST_SKIP() << "names differ by letter case here, so a lower-case name is another file";
  }
  TempDir dir;
  const std::string summary = crlf_lines({"1001;3;2024;a", "1001;3;2024;b"});
  write_file(dir.path() / "export.txt", "1001;3;2024;a\n1001;3;2024;b\n");
  // Left by an earlier run, in the case a user or a copy tool gave it.
  write_file(dir.path() / "zusammenfassung_1001_3_2024.txt", summary);
  // A group that no longer occurs: read, it would show as a group of its own.
  const std::string stale = crlf_lines({"1002;3;2024;old"});
  write_file(dir.path() / "ZUSAMMENFASSUNG_1002_3_2024.txt", stale);
  write_file(dir.path() / "MAERZ.TXT", "1003;3;2024;upper ending\n");

  const ExpectedLog expected{
      .files = {read_block("export.txt", 2)},
      .entries = 2,
      .groups = {group_line("1001", "3", "2024", 2)},
      .written = {written_block("Zusammenfassung_1001_3_2024.txt", 2, Existing::yes)}};
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("run " + std::to_string(pass));
    const SageRun run = run_checked(dir.path());
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(canonical(run.log), expected.messages());
    // Still one file per group, holding the group's lines once; the names
    // below reach them whatever case the run left them in.
    EXPECT_EQ(summaries(dir.path()).size(), 2u);
    EXPECT_EQ(read_file(dir.path() / "Zusammenfassung_1001_3_2024.txt"), summary);
    EXPECT_EQ(read_file(dir.path() / "Zusammenfassung_1002_3_2024.txt"), stale);
  }
}

}  // namespace
}  // namespace test_support::e2e
