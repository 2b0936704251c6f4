// Some containers make /dev/null 0644, so that only root may write it. A
// standard stream that the tool was started without is then opened on it for
// reading: its writes fail, but it keeps its number, and log.txt never takes
// the number of the standard output (which would copy every line into it
// twice), not even in a folder this user may write but not read, where the
// run's lock cannot open the folder and take a number first.
#include <gtest/gtest.h>

#ifndef _WIN32  // POSIX users, mount namespaces

#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/files.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

TEST(UnwritableNull, AClosedStandardOutputKeepsItsNumberFromLogTxt) {
  if (const std::string why = why_nobody_is_unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (run({"unshare", "-m", "true"}, fs::current_path()).exit_status != 0) {
    GTEST_SKIP() << "unshare -m (a mount namespace of the run's own) is not possible here";
  }
  const std::vector<std::string> expected = ExpectedLog{
      .files = {},
      .entries = 0,
      .groups = {},
      .written = {},
      .skipped_directories = {skipped_directory_line(
          ".", PERMISSION_DENIED)}}.messages();
  for (const std::string redirection : {">&-", ">&- 2>&-"}) {
    SCOPED_TRACE(redirection);
    TempDir root;
    // A null device that only root may write, mounted over /dev/null for
    // the run alone: the namespace, and the mount with it, ends with the run.
    const fs::path null = root.path() / "null";
    write_file(null, "");
    fs::permissions(null, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    const fs::path drop = root.path() / "drop";
    write_file(drop / "export.txt", "1001;3;2024;x\n");
    chown_tree(drop, UNPRIVILEGED_ID, UNPRIVILEGED_ID);
    fs::permissions(drop, fs::perms::owner_write | fs::perms::owner_exec);
    std::vector<std::string> prefix = {
        "unshare",
        "-m",
        "--propagation",
        "private",
        "sh",
        "-c",
        "mount --bind \"$1\" /dev/null && shift && exec \"$@\" " + redirection,
        "sh",
        null.string()};
    prefix.insert(prefix.end(), AS_NOBODY.begin(), AS_NOBODY.end());

    const RunResult result = run_sage(drop, prefix);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(messages(read_file(drop / "log.txt")), expected);
    EXPECT_EQ(read_file(null), "");
  }
}

}  // namespace
}  // namespace test_support::e2e

#endif  // _WIN32
