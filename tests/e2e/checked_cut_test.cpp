// A cut that fails where the file is open (as on smbnetfs) while another
// program puts a hard link to an input at the name: the file the name now
// reaches is not the one the tool checked, so nothing of it is cut, and the
// input keeps every byte. (The cut that succeeds so: cut_fallback_test.)
#include <gtest/gtest.h>

#ifndef _WIN32  // LD_PRELOAD

#include <filesystem>
#include <string>
#include <vector>

#include "support/blocked_summary.hpp"
#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/faults.hpp"
#include "support/files.hpp"
#include "support/run_without_log.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

TEST(CheckedCut, AnInputLinkedAtTheNameWhileTheCutFailsKeepsEveryByte) {
  const std::string io_error = "Input/output error (os error 5)";
  for (const std::string& name : {BLOCKED, std::string("log.txt")}) {
    SCOPED_TRACE(name);
    TempDir dir;
    write_groups_input(dir.path());
    const std::string input = read_file(dir.path() / "sub/export.txt");
    write_file(dir.path() / name, std::string(20000, 'o') + "\n");
    const std::vector<std::string> prefix = faults::fail_cut(
        dir.path() / name, "rm '" + name + "' && ln sub/export.txt '" + name + "'");

    if (name == BLOCKED) {
      const SageRun run = run_checked(dir.path(), prefix);
      expect_writing_stopped_at_blocked(dir.path(), run, io_error, Existing::yes);
    } else {
      expect_whole_run_without_log(run_sage(dir.path(), prefix), dir.path(), io_error);
    }
    EXPECT_EQ(read_file(dir.path() / "sub/export.txt"), input);
    EXPECT_EQ(fs::hard_link_count(dir.path() / name), 2u);
  }
}

}  // namespace
}  // namespace test_support::e2e

#endif  // _WIN32
