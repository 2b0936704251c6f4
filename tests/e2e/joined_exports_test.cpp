// Exports saved with a byte-order mark and joined into one file (`copy /b
// a.txt+b.txt`, `cat`): the marks that now open lines are dropped, so the
// joined lines join their clients' summaries instead of summaries of their
// own whose names would look the same.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

const std::string MARK = "\xEF\xBB\xBF";

TEST(JoinedExports, ByteOrderMarksOpeningLinesAreDropped) {
  struct Case {
    const char* name;
    std::string joined;
    std::map<std::string, std::string> summaries;
    ExpectedLog log;
  };
  const Case cases[] = {
      {"two exports, each with its mark",
       MARK + "1001;3;2024;a\r\n1002;3;2024;b\r\n" + MARK + "1001;3;2024;c\r\n",
       {{"Zusammenfassung_1001_3_2024.txt", crlf_lines({"1001;3;2024;a", "1001;3;2024;c"})},
        {"Zusammenfassung_1002_3_2024.txt", crlf_lines({"1002;3;2024;b"})}},
       {.files = {read_block("joined.txt", 3)},
        .entries = 3,
        .groups = {group_line("1001", "3", "2024", 2), group_line("1002", "3", "2024", 1)},
        .written = {written_block("Zusammenfassung_1001_3_2024.txt", 2),
                    written_block("Zusammenfassung_1002_3_2024.txt", 1)}}},
      {"an export behind an empty one that held only its mark",
       MARK + MARK + "1001;3;2024;a\n",
       {{"Zusammenfassung_1001_3_2024.txt", crlf_lines({"1001;3;2024;a"})}},
       {.files = {read_block("joined.txt", 1)},
        .entries = 1,
        .groups = {group_line("1001", "3", "2024", 1)},
        .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1)}}},
      {"an empty export that held only its mark, joined behind",
       MARK + "1001;3;2024;a\r\n" + MARK,
       {{"Zusammenfassung_1001_3_2024.txt", crlf_lines({"1001;3;2024;a"})}},
       {.files = {read_block("joined.txt", 1)},
        .entries = 1,
        .groups = {group_line("1001", "3", "2024", 1)},
        .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.path() / "joined.txt", c.joined);
    const SageRun run = run_checked(dir.path());
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(summaries(dir.path()), c.summaries);
    EXPECT_EQ(canonical(run.log), c.log.messages());
  }
}

}  // namespace
}  // namespace test_support::e2e
