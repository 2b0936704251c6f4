// Two summaries whose names differ in letter case only, both there before
// the run on a folder that keeps them apart: the start folder's listing
// shows each as a name of its own, so each is overwritten with its own
// group's lines, whatever the other one held before.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/e2e_run.hpp"
#include "support/files.hpp"
#include "support/mounts.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

TEST(ListedSpellings, EachListedSpellingIsOverwrittenThoughItHeldWhatTheOtherGets) {
  TempDir dir;
  if (folder_ignores_case(dir.path())) GTEST_SKIP() << "the folder ignores case";
  const std::string lower_line = "abc;3;2024;Lohn;1001;3;2024;Lohn";
  const std::string upper_line = "ABC;3;2024;Lohn;1001;3;2024;Lohn";
  const std::string lower = "Zusammenfassung_abc_3_2024.txt";
  const std::string upper = "Zusammenfassung_ABC_3_2024.txt";
  write_file(dir.path() / "export.txt", lower_line + "\n" + upper_line + "\n");
  // Each holds the very bytes the other spelling is about to get: in
  // whichever order the two are written, the second one finds there what
  // the run wrote to the first.
  write_file(dir.path() / lower, crlf_lines({upper_line}));
  write_file(dir.path() / upper, crlf_lines({lower_line}));

  const SageRun run = run_checked(dir.path());
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  const std::map<std::string, std::string> expected = {{lower, crlf_lines({lower_line})},
                                                       {upper, crlf_lines({upper_line})}};
  EXPECT_EQ(summaries(dir.path()), expected);
}

}  // namespace
}  // namespace test_support::e2e
