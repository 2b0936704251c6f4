// Opening summaries by two spellings that the case fold joins, the whole way
// a writer goes (open_summary, write_line, finish): on a folder that ignores
// case but gives each spelling an inode number of its own (exFAT, FAT, SMB
// through FUSE), the second spelling reaches the first summary, which only
// the folder's listing and the bytes written can tell. Such a folder is
// played here on an ordinary one: the second spelling is made a file that
// holds what the folder would show there.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "run/run_files.hpp"
#include "support/files.hpp"
#include "support/mounts.hpp"
#include "support/temp_dir.hpp"

namespace converter::run {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

const std::string LOWER = "Zusammenfassung_abc_1_2024.txt";
const std::string UPPER = "Zusammenfassung_ABC_1_2024.txt";

// Longer than the writer copies to send with its line end in one request.
const std::string LONG_LINE = "abc;1;2024;" + std::string(std::size_t{1} << 21, 'x');

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

struct Case {
  const char* what;
  // LOWER as the folder held it when the walk listed it; none: it was not there.
  std::optional<std::string> lower_before;
  std::vector<std::string> lower_lines;  // written to LOWER first
  // What UPPER reaches when it is opened, and whether the listing showed it.
  std::string upper_holds;
  bool upper_listed;
  bool refused;
};

TEST(OpenSummarySpelling, ASecondSpellingIsRefusedExactlyWhenItShowsTheFirstSummary) {
  const std::vector<std::string> lines = {"abc;1;2024;Lohn", "abc;1;2024;Gehalt"};
  const std::string written = crlf_lines(lines);
  const Case cases[] = {
      {"new summary, the other spelling shows its bytes", std::nullopt, lines, written, false,
       true},
      {"new summary of a line the writer sends in two requests, the other spelling shows it",
       std::nullopt,
       {LONG_LINE},
       crlf_lines({LONG_LINE}),
       false,
       true},
      {"summary over an old file, the other spelling shows its new bytes", "old\r\n", lines,
       written, false, true},
      {"new summary, the other spelling holds bytes of its own", std::nullopt, lines,
       "ABC;1;2024;Lohn\r\n", false, false},
      {"new summary, the folder listed the other spelling as a name of its own", std::nullopt,
       lines, written, true, false},
  };
  {
    // The play needs a folder that keeps the two spellings apart (not
    // Windows, not wine): on one that ignores case they are one file.
    TempDir probe;
    if (test_support::folder_ignores_case(probe.path())) GTEST_SKIP() << "the folder ignores case";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    RunFiles files;
    if (c.lower_before) {
      write_file(LOWER, *c.lower_before);
      files.add_listed_name(platform::path_from_utf8(LOWER));
    }
    if (c.upper_listed) {
      write_file(UPPER, c.upper_holds);
      files.add_listed_name(platform::path_from_utf8(UPPER));
    }
    files.add_planned_summary(LOWER);
    files.add_planned_summary(UPPER);

    auto lower = files.open_summary(LOWER);
    ASSERT_TRUE(lower.has_value()) << lower.error().display();
    for (const std::string& line : c.lower_lines) ASSERT_TRUE(lower->write_line(line));
    ASSERT_TRUE(lower->finish());
    ASSERT_EQ(read_file(LOWER), crlf_lines(c.lower_lines));

    if (!c.upper_listed) write_file(UPPER, c.upper_holds);
    auto upper = files.open_summary(UPPER);
    if (c.refused) {
      ASSERT_FALSE(upper.has_value());
      EXPECT_EQ(upper.error().display(),
                UPPER + " is the same file as " + LOWER + ", written earlier in this run");
      EXPECT_EQ(read_file(UPPER), c.upper_holds) << "refused before anything is cut";
    } else {
      ASSERT_TRUE(upper.has_value()) << upper.error().display();
      ASSERT_TRUE(upper->write_line("ABC;1;2024;Lohn"));
      ASSERT_TRUE(upper->finish());
      EXPECT_EQ(read_file(UPPER), "ABC;1;2024;Lohn\r\n");
    }
    EXPECT_EQ(files.written_summaries(), c.refused ? 1u : 2u);
  }
}

}  // namespace
}  // namespace converter::run
