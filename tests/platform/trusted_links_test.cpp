// Which links a summary's open follows: those of the user running the tool
// and those of the owner of the folder that holds the link, link by link
// on the whole way; any other is refused before anything is opened through
// it. Root runs these tests and hands links to an ordinary user.
#include <gtest/gtest.h>

#ifndef _WIN32  // POSIX owners

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_errors.hpp"
#include "platform/fs.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace converter::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::UNPRIVILEGED_ID;
using test_support::write_file;

void give_to_other_user(const fs::path& path) {
  ASSERT_EQ(::lchown(path.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0) << path;
}

constexpr const char* NAME = "Zusammenfassung_1_1_2024.txt";

TEST(TrustedLinks, FollowedOnlyWhenTheyBelongToThisUserOrTheirFoldersOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  const std::string owned = "a symbolic link owned by another user (uid " +
                            std::to_string(UNPRIVILEGED_ID) + "): not followed";
  struct Case {
    std::string name;
    // Makes NAME in the current folder, a link of some kind.
    std::function<void()> make;
    // The file that writing through NAME reaches, or the refusal (<dir>
    // standing for the test's folder).
    std::optional<fs::path> reached;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"a link of this user's", [] { fs::create_symlink("t.txt", NAME); }, "t.txt", ""},
      {"another user's link in this user's folder",
       [] {
         fs::create_symlink("t.txt", NAME);
         give_to_other_user(NAME);
       },
       std::nullopt, std::string(NAME) + " is " + owned},
      {"another user's link in the folder that user owns",
       [] {
         fs::create_symlink("t.txt", NAME);
         give_to_other_user(NAME);
         give_to_other_user(".");
       },
       "t.txt", ""},
      {"this user's link on through another user's link in that user's folder",
       [] {
         fs::create_directory("b");
         fs::create_symlink("../t.txt", "b/x");
         give_to_other_user("b/x");
         give_to_other_user("b");
         fs::create_symlink("b/x", NAME);
       },
       "t.txt", ""},
      {"this user's link on through another user's link to a folder",
       [] {
         fs::create_directory("real");
         fs::create_symlink("real", "d");
         give_to_other_user("d");
         fs::create_symlink("d/t.txt", NAME);
       },
       std::nullopt, std::string(NAME) + " leads through d, " + owned},
      {"this user's absolute link on through another user's link",
       [] {
         fs::create_directory("real");
         fs::create_symlink("real", "d");
         give_to_other_user("d");
         fs::create_symlink(fs::current_path() / "d/t.txt", NAME);
       },
       std::nullopt, std::string(NAME) + " leads through <dir>/d, " + owned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file("t.txt", "old\n");
    write_file("real/t.txt", "old\n");
    c.make();
    auto file = OutputFile::open_existing(NAME);
    if (c.reached) {
      ASSERT_TRUE(file) << file.error().debug();
      ASSERT_TRUE(file->write_all("new\n"));
      ASSERT_TRUE(file->close());
      EXPECT_EQ(read_file(*c.reached), "new\n");
    } else {
      ASSERT_FALSE(file);
      EXPECT_TRUE(is_refused_link(file.error())) << file.error().debug();
      std::string refusal = c.refusal;
      if (const auto at = refusal.find("<dir>"); at != std::string::npos) {
        refusal.replace(at, 5, dir.path().string());
      }
      EXPECT_EQ(file.error().message(), refusal);
      EXPECT_EQ(read_file("t.txt"), "old\n");
      EXPECT_EQ(read_file("real/t.txt"), "old\n");
    }
  }
}

// A link of one's own works as the system's own open would follow it.
TEST(TrustedLinks, OwnLinksOpenAsTheSystemFollowsThem) {
  TempDir dir;
  // Dangling: not found as an existing file, created where it leads.
  fs::create_symlink("ablage/neu.txt", NAME);
  fs::create_directory("ablage");
  auto missing = OutputFile::open_existing(NAME);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
  auto created = OutputFile::open_for_replace(NAME);
  ASSERT_TRUE(created) << created.error().debug();
  ASSERT_TRUE(created->write_all("neu\n"));
  ASSERT_TRUE(created->close());
  EXPECT_EQ(read_file("ablage/neu.txt"), "neu\n");

  // A loop is the system's loop error; a link to a folder is that folder.
  fs::create_symlink("loop.txt", "loop.txt");
  auto loop = OutputFile::open_existing("loop.txt");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind(), IoErrorKind::FilesystemLoop);
  fs::create_symlink("ablage/..", "oben.txt");
  auto folder = OutputFile::open_existing("oben.txt");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), IoErrorKind::IsADirectory);
}

}  // namespace
}  // namespace converter::platform

#endif  // _WIN32
