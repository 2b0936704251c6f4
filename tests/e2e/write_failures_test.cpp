// A summary file that cannot be written ends the run with exit status 1 and
// the I/O error's report; summaries written before it stay complete and no
// group after it is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/system.hpp"
#endif
#include "support/blocked_summary.hpp"
#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

TEST(WriteFailures, FirstSummaryThatCannotBeWrittenEndsTheRun) {
#ifndef _WIN32
  ASSERT_TRUE(fs::is_character_file("/dev/full"));
#endif
  struct Case {
    std::string name;
    std::function<void(const fs::path& blocked)> block;
    std::string cause;
    // The blocked name after the run, as it was before.
    std::function<void(const fs::path& blocked)> expect_unchanged;
  };
  const auto empty_directory = [](const fs::path& blocked) {
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(blocked)));
    EXPECT_TRUE(fs::is_empty(blocked));
  };
  const std::vector<Case> cases = {
#ifdef _WIN32  // a directory is "access denied" there, in the system's words; no /dev/full
      {"a directory in its place cannot be opened",
       [](const fs::path& blocked) { fs::create_directory(blocked); },
       converter::platform::os_error(5).display(), empty_directory},
#else
      {"a directory in its place cannot be opened",
       [](const fs::path& blocked) { fs::create_directory(blocked); },
       "Is a directory (os error 21)", empty_directory},
      {"a link to /dev/full cannot be written",
       [](const fs::path& blocked) { fs::create_symlink("/dev/full", blocked); },
       "No space left on device (os error 28)",
       [](const fs::path& blocked) { EXPECT_EQ(fs::read_symlink(blocked), "/dev/full"); }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_groups_input(dir.path());
    c.block(dir.path() / BLOCKED);
    const SageRun run = run_checked(dir.path());
    // Both blockers exist, so the writer first logs that it overwrites.
    expect_writing_stopped_at_blocked(dir.path(), run, c.cause, Existing::yes);
    c.expect_unchanged(dir.path() / BLOCKED);
  }
}

}  // namespace
}  // namespace test_support::e2e
