// A folder that a group shares: another user who may write there plants a
// summary name as a symbolic link to a file of the clerk who runs the tool.
// The run follows no link of another user's: the summary is refused before
// anything is opened through the link, and the clerk's file keeps its
// bytes. (The rule itself, link by link: platform/trusted_links_test.cpp.)
#include <gtest/gtest.h>

#ifndef _WIN32  // POSIX owners; the Windows side: README

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/blocked_summary.hpp"
#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/faults.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view CLERK_BYTES = "export PATH=$HOME/bin:$PATH\n";

// A link at `at` to `target`, owned by the other user (UNPRIVILEGED_ID).
void plant(const fs::path& at, const fs::path& target) {
  fs::create_symlink(target, at);
  ASSERT_EQ(::lchown(at.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// The clerk (this process, root) runs the tool in shared/, a folder its
// group may write, beside the clerk's private folder homeA/.
TEST(PlantedLinks, ASummaryNameLinkedByAnotherUserIsRefusedAndItsTargetKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  const std::string owned = "a symbolic link owned by another user (uid " +
                            std::to_string(UNPRIVILEGED_ID) + "): not followed";
  struct Case {
    std::string name;
    std::function<void(const fs::path& shared, const fs::path& clerk_file)> plant;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"a link to a file of the clerk's",
       [](const fs::path& shared, const fs::path& clerk_file) {
         plant(shared / BLOCKED, clerk_file);
       },
       BLOCKED + " is " + owned},
      // Followed, it would create the file where it leads.
      {"a link to a name still free in the clerk's folder",
       [](const fs::path& shared, const fs::path& clerk_file) {
         plant(shared / BLOCKED, clerk_file.parent_path() / "neu.sh");
       },
       BLOCKED + " is " + owned},
      // The clerk's own link is followed, but not on through the other
      // user's link that it leads to.
      {"the clerk's link to a name that the other user made a link",
       [](const fs::path& shared, const fs::path& clerk_file) {
         fs::create_symlink("Ablage.txt", shared / BLOCKED);
         plant(shared / "Ablage.txt", clerk_file);
       },
       BLOCKED + " leads through Ablage.txt, " + owned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const fs::path shared = root.path() / "shared";
    const fs::path clerk_file = root.path() / "homeA" / ".profile";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::set_gid);
    write_groups_input(shared);
    write_file(clerk_file, std::string(CLERK_BYTES));
    c.plant(shared, clerk_file);
    const fs::path planted_target = fs::read_symlink(shared / BLOCKED);

    const SageRun run = run_checked(shared);
    expect_writing_stopped_at_blocked(shared, run, c.cause, Existing::no);
    EXPECT_EQ(read_file(clerk_file), CLERK_BYTES);
    EXPECT_EQ(names_in(clerk_file.parent_path()), std::vector<std::string>{".profile"});
    EXPECT_EQ(fs::read_symlink(shared / BLOCKED), planted_target);
  }
}

// The listing of some FUSE and network file systems gives no type: the
// tool asks the system what each entry is, without following links, so a
// link named like an export is skipped as everywhere else, and a link to a
// folder is not entered.
TEST(UntypedListing, LinksAreSkippedAsLinks) {
  TempDir root;
  const fs::path dir = root.path() / "run";
  write_file(dir / "export.txt", "1001;3;2024;oben\n");
  write_file(dir / "sub/unten.txt", "1001;3;2024;unten\n");
  write_file(root.path() / "elsewhere/fremd.txt", "1001;3;2024;nicht lesen\n");
  fs::create_symlink("../elsewhere/fremd.txt", dir / "x.txt");
  fs::create_symlink("../elsewhere", dir / "ordner");

  const SageRun run = run_checked(dir, faults::untyped_listing());
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  const ExpectedLog expected{.files = {read_block("export.txt", 1), read_block("unten.txt", 1)},
                             .entries = 2,
                             .groups = {group_line("1001", "3", "2024", 2)},
                             .written = {written_block("Zusammenfassung_1001_3_2024.txt", 2)}};
  EXPECT_EQ(canonical(run.log), expected.messages());
  const std::string summary = read_file(dir / "Zusammenfassung_1001_3_2024.txt");
  EXPECT_TRUE(summary == crlf_lines({"1001;3;2024;oben", "1001;3;2024;unten"}) ||
              summary == crlf_lines({"1001;3;2024;unten", "1001;3;2024;oben"}))
      << summary;
}

}  // namespace
}  // namespace test_support::e2e

#endif  // _WIN32
