// The logger when memory runs out: a line that cannot be made or kept is
// lost and said on the standard error stream, never thrown into the run; a
// line the buffer has no room for gets the room of the lines written out
// before it; a report that cannot be made whole is said in pieces.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "log.hpp"
#include "platform/fs.hpp"
#include "support/capture_sink.hpp"
#include "support/failing_allocation.hpp"
#include "support/files.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"

namespace converter::log {
namespace {

using test_support::CapturedLog;
using test_support::FailingAllocation;
using test_support::messages;
using test_support::read_file;

constexpr std::string_view LOST_LINE =
    "cannot write a line to log.txt: not enough memory for the line\n";

// Longer than any line logged before on this thread, whatever the order of
// the tests: the message buffer must grow for it.
const std::string LONGEST(std::size_t{1} << 22, 'x');
// Longer than the logger's buffer, shorter than LONGEST.
const std::string LONGER_THAN_THE_BUFFER(std::size_t{1} << 21, 'y');

TEST(LogFacadeOutOfMemory, ALineThatCannotBeMadeOrKeptIsLostAndSaid) {
  CapturedLog log;
  ::testing::internal::CaptureStderr();
  {
    FailingAllocation failing(0);
    info("t", LONGEST);  // the message cannot be made
    EXPECT_TRUE(failing.failed());
  }
  info("t", "next");
  info("t", LONGEST);
  {
    FailingAllocation failing(0);
    info("t", LONGEST);  // the sink cannot keep it
    EXPECT_TRUE(failing.failed());
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string(LOST_LINE) + std::string(LOST_LINE));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"next", LONGEST}));
}

// The real logger in a fresh current directory, given log.txt as a run
// takes it; its copy of every line on the standard output is caught, so
// that long lines do not fill the test's output.
class FileLoggerOutOfMemory : public ::testing::Test {
 protected:
  void start() {
    ::testing::internal::CaptureStdout();
    auto started = initialize_logger();
    ASSERT_TRUE(started) << started.error().report();
    handle.emplace(std::move(*started));
    run.emplace(platform::RunLock::take(".", std::string(LOG_FILE_NAME), [] {}));
    handle->write_to(std::move(run->log));
  }

  // Releases the logger; returns what it wrote to log.txt, as messages.
  std::vector<std::string> release() {
    handle->release();
    (void)::testing::internal::GetCapturedStdout();
    return messages(read_file("log.txt"));
  }

  test_support::TempDir dir;
  std::optional<platform::LockedRun> run;  // the lock outlasts the logger
  std::optional<LoggerHandle> handle;
};

TEST_F(FileLoggerOutOfMemory, ALineTheFullBufferHasNoRoomForIsKept) {
  start();
  // Seven lines of 1,121 bytes fill 7,847 of the buffer's 8,192: the eighth
  // needs more room than is left.
  const std::string line(1100, 'b');
  for (int i = 0; i < 7; ++i) info("t", line);
  ::testing::internal::CaptureStderr();
  {
    FailingAllocation failing(0);
    info("t", line);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(release(), std::vector<std::string>(8, line));
}

TEST_F(FileLoggerOutOfMemory, ALineLongerThanTheBufferIsLostAndTheLogGoesOn) {
  {
    CapturedLog grow;  // the message buffer has room for it, the logger's buffer has not
    info("t", LONGER_THAN_THE_BUFFER);
  }
  start();
  info("t", "before");
  ::testing::internal::CaptureStderr();
  {
    FailingAllocation failing(0);
    info("t", LONGER_THAN_THE_BUFFER);
    EXPECT_TRUE(failing.failed());
  }
  info("t", "after");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), LOST_LINE);
  EXPECT_EQ(release(), (std::vector<std::string>{"before", "after"}));
}

// Without log.txt each line is reported; a report that memory cannot be
// found for is said all the same, only without the error's number.
TEST_F(FileLoggerOutOfMemory, AReportWithoutMemoryIsSaidInPieces) {
  std::filesystem::create_directory("log.txt");
  start();
  ::testing::internal::CaptureStderr();
  info("t", "whole");
  {
    FailingAllocation failing(0);
    info("t", "in pieces");
    EXPECT_TRUE(failing.failed());
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  handle->release();
  (void)::testing::internal::GetCapturedStdout();

  const std::size_t first_end = errors.find('\n');
  ASSERT_NE(first_end, std::string::npos) << errors;
  const std::string whole = errors.substr(0, first_end + 1);
  const std::size_t number = whole.rfind(" (os error ");
  ASSERT_NE(number, std::string::npos) << whole;
  EXPECT_TRUE(whole.starts_with("cannot write a line to log.txt: ")) << whole;
  EXPECT_EQ(errors, whole + whole.substr(0, number) + "\n");
}

#ifndef _WIN32  // /dev/full
// A write of log.txt that fails where even its error cannot be made is said
// all the same, and the logger goes on. The flusher thread writes the same
// way, where an exception would end the process.
TEST(FileLoggerOutOfMemoryWrites, AFailedWriteWhoseErrorCannotBeMadeIsSaid) {
  test_support::TempDir dir;
  auto full = platform::OutputFile::open_existing(platform::Path("/dev/full"));
  ASSERT_TRUE(full) << full.error().debug();
  ::testing::internal::CaptureStdout();
  auto started = initialize_logger();
  ASSERT_TRUE(started) << started.error().report();
  LoggerHandle handle = std::move(*started);
  handle.write_to(std::move(*full));
  info("t", "line");
  ::testing::internal::CaptureStderr();
  {
    FailingAllocation failing(0);
    handle.flush();
    EXPECT_TRUE(failing.failed());
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "cannot write to log.txt: not enough memory to tell why\n");
  handle.release();
  (void)::testing::internal::GetCapturedStdout();
}
#endif

}  // namespace
}  // namespace converter::log
