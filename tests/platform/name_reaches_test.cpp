// Whether log.txt's name still reaches the file whose byte the run locked:
// only a name that is gone or that reaches another file has moved; where the
// system cannot tell, the name counts as reaching the file, so that a status
// query that fails never sends the run to lock the file again.
#include <gtest/gtest.h>

#ifndef _WIN32  // descriptors

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/run_lock_parts.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace converter::platform::lock_parts {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

class NameReaches : public testing::Test {
 protected:
  void SetUp() override {
    write_file("log.txt", "");
    write_file("other.txt", "");
    m_fd = ::open("log.txt", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(m_fd, 0);
  }
  void TearDown() override {
    if (m_fd >= 0) ::close(m_fd);
  }

  TempDir m_dir;
  int m_fd = -1;
};

TEST_F(NameReaches, OnlyANameThatIsGoneOrReachesAnotherFileHasMoved) {
  EXPECT_TRUE(name_reaches("log.txt", m_fd));
  fs::rename("log.txt", "old.txt");
  EXPECT_FALSE(name_reaches("log.txt", m_fd));
  fs::copy_file("other.txt", "log.txt");
  EXPECT_FALSE(name_reaches("log.txt", m_fd));
}

TEST_F(NameReaches, WhatCannotBeToldCountsAsReachingTheFile) {
  // The open file's own status cannot be told (no such descriptor).
  EXPECT_TRUE(name_reaches("log.txt", -1));
  EXPECT_TRUE(name_reaches("other.txt", -1));
  // The name's status cannot be told: a name longer than any the system takes.
  EXPECT_TRUE(name_reaches(std::string(300, 'x') + "/log.txt", m_fd));
}

}  // namespace
}  // namespace converter::platform::lock_parts

#endif  // _WIN32
