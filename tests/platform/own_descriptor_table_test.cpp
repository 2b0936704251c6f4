// The descriptor table that a thread which writes one file takes for itself
// (the logger's flusher): only that file and the standard streams are open in
// it, and the other threads keep every file they had, open, at its position.
#include <gtest/gtest.h>

#ifndef _WIN32  // Windows has no descriptor table per thread

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "platform/fs.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace converter::platform {
namespace {

using test_support::read_file;
using test_support::TempDir;

// The names of the files that the calling thread's table has open, by
// descriptor number. Asking opens no descriptor of its own.
std::map<int, std::string> open_in_this_thread() {
  std::map<int, std::string> open;
  for (int fd = 0; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) continue;
    const std::string link = "/proc/thread-self/fd/" + std::to_string(fd);
    char target[4096];
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    open[fd] = size < 0 ? std::string("?")
                        : std::filesystem::path(std::string(target, static_cast<std::size_t>(size)))
                              .filename()
                              .string();
  }
  return open;
}

// Files opened before and after the kept one lie below and above its number
// in the table; both ranges must go from the thread's copy, neither from the
// table the others use.
TEST(OwnDescriptorTable, HoldsItsFileAndTheStandardStreamsAlone) {
  TempDir dir;
  auto below = OutputFile::create_new("below.txt");
  auto kept = OutputFile::create_new("kept.txt");
  auto above = OutputFile::create_new("above.txt");
  ASSERT_TRUE(below && kept && above);
  const std::map<int, std::string> before = open_in_this_thread();

  std::map<int, std::string> in_thread;
  std::expected<void, IoError> written_there;
  std::thread([&] {
    kept->take_own_descriptor_table();
    in_thread = open_in_this_thread();
    written_there = kept->write_all("from the thread\n");
  }).join();

  std::set<std::string> files_there;
  for (const auto& [fd, name] : in_thread) {
    if (fd > STDERR_FILENO) files_there.insert(name);
  }
  EXPECT_EQ(files_there, std::set<std::string>{"kept.txt"});
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    EXPECT_EQ(in_thread.contains(fd), before.contains(fd)) << "descriptor " << fd;
  }
  EXPECT_TRUE(written_there);

  EXPECT_EQ(open_in_this_thread(), before);
  EXPECT_TRUE(below->write_all("below\n"));
  EXPECT_TRUE(above->write_all("above\n"));
  // Behind the thread's line: the position is the file's, shared.
  EXPECT_TRUE(kept->write_all("from the test\n"));
  for (auto* file : {&below, &kept, &above}) EXPECT_TRUE((*file)->close());
  EXPECT_EQ(read_file("below.txt"), "below\n");
  EXPECT_EQ(read_file("above.txt"), "above\n");
  EXPECT_EQ(read_file("kept.txt"), "from the thread\nfrom the test\n");
}

}  // namespace
}  // namespace converter::platform

#endif
