// The limits of following a summary name's links one at a time: as many
// links as the system itself follows, link texts of any length the system
// keeps, the descriptors of the walk given back, and a link on the way named
// as its folder lists it.
#include <gtest/gtest.h>

#ifndef _WIN32  // POSIX links and owners

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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

constexpr const char* NAME = "Zusammenfassung_1_1_2024.txt";

// NAME, then links l1, l2, ... up to `links` in all, the last leading to t.txt.
void make_chain(int links) {
  for (int link = 1; link <= links; ++link) {
    const std::string at = link == 1 ? NAME : "l" + std::to_string(link - 1);
    const std::string to = link == links ? "t.txt" : "l" + std::to_string(link);
    fs::create_symlink(to, at);
  }
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(TrustedLinkLimits, AsManyLinksAreFollowedAsTheSystemFollows) {
  for (const int links : {40, 41}) {
    SCOPED_TRACE(std::to_string(links) + " links");
    TempDir dir;
    write_file("t.txt", "old\n");
    make_chain(links);
    // The system's own open of the same name, for comparison.
    const int system_fd = ::open(NAME, O_WRONLY);
    const bool system_follows = system_fd >= 0;
    if (system_follows) ::close(system_fd);
    EXPECT_EQ(system_follows, links == 40);

    auto file = OutputFile::open_existing(NAME);
    if (links == 40) {
      ASSERT_TRUE(file) << file.error().debug();
      ASSERT_TRUE(file->write_all("new\n"));
      ASSERT_TRUE(file->close());
      EXPECT_EQ(read_file("t.txt"), "new\n");
    } else {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().code(), ELOOP) << file.error().debug();
      EXPECT_EQ(read_file("t.txt"), "old\n");
    }
  }
}

// A link's text is read whole whatever its length, also where it passes the
// first buffer's size (256 bytes) by one.
TEST(TrustedLinkLimits, LinkTextsOfAnyLengthLeadWhereTheySay) {
  struct Case {
    std::size_t length;
    std::string target;  // the file the text ends in
  };
  const std::vector<Case> cases = {
      {255, "t.txt"}, {256, "t0.txt"}, {257, "t.txt"}, {512, "t0.txt"}, {1001, "t.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes");
    TempDir dir;
    write_file("t.txt", "old\n");
    write_file("t0.txt", "old\n");
    std::string text;
    while (text.size() + c.target.size() < c.length) text += "./";
    text += c.target;
    ASSERT_EQ(text.size(), c.length);
    fs::create_symlink(text, NAME);

    auto file = OutputFile::open_existing(NAME);
    ASSERT_TRUE(file) << file.error().debug();
    ASSERT_TRUE(file->write_all("new\n"));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(read_file(c.target), "new\n");
    EXPECT_EQ(read_file(c.target == "t.txt" ? "t0.txt" : "t.txt"), "old\n");
  }
}

// Each link on the way is looked at through a descriptor of its own: none
// of them stays open, whether the open succeeds or fails.
TEST(TrustedLinkLimits, TheWayThroughTheLinksLeavesNoDescriptorOpen) {
  TempDir dir;
  fs::create_directories("a/b");
  write_file("a/b/t.txt", "old\n");
  fs::create_symlink("a/b", "ab");
  fs::create_symlink("ab/t.txt", NAME);
  fs::create_symlink("ab/missing/t.txt", "dangling.txt");
  const std::size_t before = open_descriptors();
  for (int round = 0; round < 3; ++round) {
    auto file = OutputFile::open_existing(NAME);
    ASSERT_TRUE(file) << file.error().debug();
    EXPECT_EQ(open_descriptors(), before + 1);
    ASSERT_TRUE(file->close());
    EXPECT_FALSE(OutputFile::open_existing("dangling.txt"));
    EXPECT_EQ(open_descriptors(), before);
  }
}

// "." in a link's text stands for the folder it is in: a refused link
// further on is named by its names alone, as the folders list them.
TEST(TrustedLinkLimits, ARefusedLinkIsNamedWithoutTheDotsOfTheWay) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  TempDir dir;
  fs::create_directory("real");
  write_file("real/t.txt", "old\n");
  fs::create_symlink("real", "d");
  ASSERT_EQ(::lchown("d", UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0);
  fs::create_symlink("./d/./t.txt", NAME);

  auto file = OutputFile::open_existing(NAME);
  ASSERT_FALSE(file);
  EXPECT_TRUE(is_refused_link(file.error())) << file.error().debug();
  EXPECT_EQ(file.error().message(), std::string(NAME) +
                                        " leads through d, a symbolic link owned by another user "
                                        "(uid " +
                                        std::to_string(UNPRIVILEGED_ID) + "): not followed");
  EXPECT_EQ(read_file("real/t.txt"), "old\n");
}

}  // namespace
}  // namespace converter::platform

#endif  // _WIN32
