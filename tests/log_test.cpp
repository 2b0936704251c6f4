// The logger: the line layout, the facade's level gate, and the file logger
// with its log.txt (created or truncated when the logger starts, before any
// record), buffer, flusher and console copy.
#include "log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.hpp"
#include "platform/system.hpp"
#include "support/capture_sink.hpp"
#include "support/files.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"

namespace converter::log {
namespace {

namespace fs = std::filesystem;
using test_support::CaptureSink;
using test_support::has_timestamp;
using test_support::messages;
using test_support::read_file;
using test_support::TempDir;

// Takes calendar values as written on paper and converts them to what std::tm stores: years
// counted from 1900 and months from 0, so 2024 and 5 become 124 and 4. Nothing is range-checked,
// which lets the cases below use years such as -5 (stored as -1905).
std::tm make_tm(int year, int month, int day, int hour, int minute, int second) {
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

TEST(LineFormat, TimestampBlankAndMessage) {
  struct Case {
    std::tm time;
    std::string message;
    std::string line;
  };
  // The odd years pin down the padding: at least four digits, so 5 gives "0005", a longer year is
  // written whole, and a minus sign comes on top of the four digits. Leading blanks of a message
  // survive, and an empty message still leaves the blank after the stamp. No line feed is part of
  // the result.
  const Case cases[] = {
      {make_tm(2024, 5, 17, 8, 3, 9), "Starting qel Sage converter (version " CONVERTER_VERSION ")",
       "2024-05-17 08:03:09 Starting qel Sage converter (version " CONVERTER_VERSION ")"},
      {make_tm(999, 1, 2, 3, 4, 5), "old", "0999-01-02 03:04:05 old"},
      {make_tm(5, 12, 31, 23, 59, 59), "older", "0005-12-31 23:59:59 older"},
      {make_tm(12345, 6, 7, 0, 0, 0), "future", "12345-06-07 00:00:00 future"},
      {make_tm(-5, 6, 7, 0, 0, 0), "before year 0", "-0005-06-07 00:00:00 before year 0"},
      {make_tm(2024, 5, 17, 8, 3, 9),
       "#### Writing files:", "2024-05-17 08:03:09 #### Writing files:"},
      {make_tm(2024, 5, 17, 8, 3, 9), "    Wrote 1 entries",
       "2024-05-17 08:03:09     Wrote 1 entries"},
      {make_tm(2024, 5, 17, 8, 3, 9), "", "2024-05-17 08:03:09 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string out;
    append_log_line(out, c.time, c.message);
    EXPECT_EQ(out, c.line);
  }
}

TEST(LineFormat, AppendsToTheOutput) {
  std::string out = "before|";
  append_log_line(out, make_tm(2024, 5, 17, 8, 3, 9), "m");
  EXPECT_EQ(out, "before|2024-05-17 08:03:09 m");
}

// A message part whose conversion to text is counted, to see whether a
// message was built at all.
struct CountedPart {
  // A pointer, so that a const part, or a copy of one, still counts into the test's own variable.
  int* conversions;
  operator std::string_view() const {
    ++*conversions;
    return "part";
  }
};

// Holds only while no logger is installed, so a test that starts one has to release it before it
// ends. Even Error is refused, and the message part is never converted.
TEST(LogFacade, AdmitsNothingWithoutALogger) {
  for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    EXPECT_FALSE(enabled(level));
  }
  int conversions = 0;
  error("t", CountedPart{&conversions});
  EXPECT_EQ(conversions, 0);
}

TEST(LogFacade, InfoLevelDropsDebugAndTraceBeforeBuildingTheMessage) {
  // Declared before the scope, so the sink is destroyed after the scope has stopped using it.
  CaptureSink sink;
  const ScopedSink scope(sink, Level::Info);
  EXPECT_TRUE(enabled(Level::Error));
  EXPECT_TRUE(enabled(Level::Warn));
  EXPECT_TRUE(enabled(Level::Info));
  EXPECT_FALSE(enabled(Level::Debug));
  EXPECT_FALSE(enabled(Level::Trace));

  int conversions = 0;
  const CountedPart part{&conversions};
  debug("t", "debug ", part);
  trace("t", "trace ", part);
  EXPECT_EQ(conversions, 0);
  EXPECT_TRUE(sink.lines.empty());

  info("target::info", "info ", part);
  warn("target::warn", "warn ", part);
  error("target::error", "error ", part);
  // Three admitted calls with one part each: a part is converted exactly once per message.
  EXPECT_EQ(conversions, 3);
  // Fatal, because the loop below indexes three elements.
  ASSERT_EQ(sink.lines.size(), 3u);
  const Level levels[] = {Level::Info, Level::Warn, Level::Error};
  const char* const targets[] = {"target::info", "target::warn", "target::error"};
  const char* const texts[] = {"info part", "warn part", "error part"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sink.lines[i].level, levels[i]);
    EXPECT_EQ(sink.lines[i].target, targets[i]);
    EXPECT_EQ(sink.lines[i].message, texts[i]);
  }
}

TEST(LogFacade, NumbersArePlainDecimal) {
  CaptureSink sink;
  const ScopedSink scope(sink, Level::Info);
  // The extremes catch a conversion through a narrower or differently signed type: the 32-bit
  // maximum would turn negative as a signed int, and the 64-bit minimum has no positive
  // counterpart to negate.
  info("t", "n=", 42, " max=", std::numeric_limits<std::uint32_t>::max(), " neg=", -5,
       " min=", std::numeric_limits<std::int64_t>::min(), " zero=", 0u);
  EXPECT_EQ(sink.messages(),
            std::vector<std::string>{"n=42 max=4294967295 neg=-5 min=-9223372036854775808 zero=0"});
}

TEST(LogFacade, ScopedSinkRestoresThePreviousSinkAndLevel) {
  CaptureSink outer_sink;
  CaptureSink inner_sink;
  {
    const ScopedSink outer(outer_sink, Level::Info);
    {
      const ScopedSink inner(inner_sink, Level::Trace);
      debug("t", "inner debug");
    }
    // Dropped, because the end of the inner scope brought back Info along with the outer sink; had
    // only the sink been restored, this line would show up in it.
    debug("t", "outer debug");
    info("t", "outer info");
  }
  EXPECT_EQ(inner_sink.messages(), std::vector<std::string>{"inner debug"});
  EXPECT_EQ(outer_sink.messages(), std::vector<std::string>{"outer info"});
  EXPECT_FALSE(enabled(Level::Error));
}

// Points file descriptor `fd` at a file until finish() or destruction. What
// was captured is replayed to the real descriptor if the test failed, so
// failure messages printed meanwhile are not lost.
class FdCapture {
 public:
  FdCapture(int fd, fs::path file) : m_fd(fd), m_file(std::move(file)) {
    // Text still buffered belongs to the real descriptor and has to leave before the redirection,
    // or it would end up in the capture.
    std::fflush(nullptr);
    m_saved = ::dup(fd);
#ifdef _WIN32  // wide names need _wopen; no O_CLOEXEC there, and O_BINARY keeps the bytes
    const int target = ::_wopen(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0644);
#else
    const int target = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
#endif
    if (m_saved < 0 || target < 0 || ::dup2(target, fd) < 0) {
      ADD_FAILURE() << "cannot redirect descriptor " << fd;
    }
    // After dup2 the descriptor `fd` refers to the open file by itself, so this second one is no
    // longer needed.
    if (target >= 0) ::close(target);
  }
  // A copy would restore and close the same saved descriptor a second time.
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;
  ~FdCapture() {
    finish();
  }

  // Restores the descriptor and returns what was written to it.
  std::string finish() {
    // Covers a repeated call, such as the destructor's after an explicit finish(), which gets the
    // text read the first time.
    if (m_saved < 0) return m_captured;
    // Must come before the descriptor is restored: stdio text buffered during the capture would
    // otherwise go to the real stream and be missing from the result.
    std::fflush(nullptr);
    ::dup2(m_saved, m_fd);
    ::close(m_saved);
    m_saved = -1;
    m_captured = read_file(m_file);
    if (::testing::Test::HasFailure()) {
      [[maybe_unused]] const auto written = ::write(m_fd, m_captured.data(), m_captured.size());
    }
    return m_captured;
  }

 private:
  int m_fd;
  fs::path m_file;
  // Negative when there is nothing to restore: before the constructor's dup, after a failed one,
  // and once finish() has run.
  int m_saved = -1;
  std::string m_captured;
};

// Each test starts the real logger in a fresh current directory, with the
// standard output captured, gives it log.txt as a run takes it (locked,
// opened and emptied), and releases the process-wide logger at the end.
class LoggerOutput : public ::testing::Test {
 protected:
  void start() {
    auto started = initialize_logger();
    ASSERT_TRUE(started) << started.error().report();
    handle.emplace(std::move(*started));
    run.emplace(platform::RunLock::take(".", std::string(LOG_FILE_NAME), [] {}));
    // Only the log file moves into the logger; the rest of `run` stays in the fixture and keeps
    // the lock.
    handle->write_to(std::move(run->log));
  }

  std::string log_file() const { return read_file(dir.path() / "log.txt"); }

  void TearDown() override {
    // Also reached after a test has released the logger itself. The check is for a start() that
    // failed before there was a handle.
    if (handle) handle->release();
  }

  // Members are destroyed in reverse order, so this directory outlives `out`, whose destructor
  // still reads its file from here. It leaves the current directory alone; `dir` is the one the
  // logger runs in.
  TempDir captures{TempDir::CurrentDir::Keep};
  TempDir dir;
  FdCapture out{1, captures.path() / "stdout"};
  std::optional<platform::LockedRun> run;  // the lock outlasts the logger
  std::optional<LoggerHandle> handle;
};

TEST_F(LoggerOutput, CreatesLogTxtAtStart) {
  start();
  EXPECT_TRUE(enabled(Level::Info));
  EXPECT_FALSE(enabled(Level::Debug));
  EXPECT_TRUE(fs::is_regular_file("log.txt"));
  info("t", "first");
  handle->flush();
  const std::string content = log_file();
  EXPECT_EQ(messages(content), std::vector<std::string>{"first"});
  EXPECT_TRUE(has_timestamp(content));
  // The stamp with its blank takes 20 bytes, "first" 5 and the line feed 1: 26 in all, so nothing
  // else is in the file.
  EXPECT_EQ(content.size(), 20u + 5u + 1u);
  EXPECT_EQ(content.back(), '\n');
}

TEST_F(LoggerOutput, TruncatesAnOlderLongerLogAtStart) {
  test_support::write_file("log.txt", std::string(10000, 'o') + "\n");
  start();
  // Checked before the first record, to show that starting empties the file, not the first write.
  EXPECT_EQ(log_file().size(), 0u);
  info("t", "new");
  handle->flush();
  const std::string content = log_file();
  EXPECT_EQ(messages(content), std::vector<std::string>{"new"});
  EXPECT_EQ(content.size(), 20u + 3u + 1u);
}

TEST_F(LoggerOutput, FlushWritesEveryLineAndTheConsoleGetsTheSame) {
  start();
  info("a", "info line");
  warn("b", "warn line");
  error("c", "error line");
  debug("d", "debug line");
  trace("e", "trace line");
  info("f", "#### heading");
  handle->flush();
  const std::string content = log_file();
  EXPECT_EQ(messages(content),
            (std::vector<std::string>{"info line", "warn line", "error line", "#### heading"}));
  // Released before the capture ends, so that no console output is still pending when descriptor 1
  // is restored.
  handle->release();
  EXPECT_EQ(out.finish(), content);
}

TEST_F(LoggerOutput, ReleaseWritesOutTheRestAndUninstalls) {
  start();
  info("t", "one");
  info("t", "two");
  info("t", "three");
  handle->release();
  EXPECT_EQ(messages(log_file()), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_FALSE(enabled(Level::Error));
  // Harmless without a logger: the level gate refuses the line, and the file stays as release()
  // left it.
  info("t", "after release");
  EXPECT_EQ(messages(log_file()), (std::vector<std::string>{"one", "two", "three"}));
}

// Without a flush call the line still reaches log.txt: the flusher writes it
// (once a second). Waited for, not timed, so that a loaded machine does not
// fail the test; a logger without a flusher never writes it.
TEST_F(LoggerOutput, FlusherWritesWithoutBeingAsked) {
  start();
  info("t", "written by the flusher");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The final line feed shows that the whole line has arrived; an empty file does not end with
  // one. On a timeout the loop just ends, and the comparison below fails.
  while (!log_file().ends_with('\n') && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(messages(log_file()), std::vector<std::string>{"written by the flusher"});
}

// A line's stamp is the second it was logged in, converted to local time
// once for the lines of one second: a line logged in a later second shows
// that second. Waited for, not timed.
TEST_F(LoggerOutput, EachLineShowsTheSecondItWasLoggedIn) {
  start();
  const std::time_t first_logged_by = std::time(nullptr);
  info("t", "first");
  while (std::time(nullptr) <= first_logged_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::time_t second_from = std::time(nullptr);
  info("t", "second");
  const std::time_t second_by = std::time(nullptr);
  handle->flush();
  const std::string content = log_file();
  const std::size_t second_line = content.find('\n') + 1;
  ASSERT_EQ(messages(content), (std::vector<std::string>{"first", "second"}));
  const std::string first_stamp = content.substr(0, 19);
  const std::string second_stamp = content.substr(second_line, 19);
  EXPECT_NE(first_stamp, second_stamp);
  if (second_from == second_by) {
    // In the zone the tool converts with, as every line of it.
    std::string expected;
    append_log_line(expected, platform::local_time(second_from), "second");
    EXPECT_EQ(content.substr(second_line), expected + "\n");
  }
}

TEST_F(LoggerOutput, LongLinesAndManyLinesArriveCompleteAndInOrder) {
  start();
  // The sizes surround the 8192-byte buffer: 20 bytes of stamp and blank, 8171 of 'x' and a line
  // feed make 8192, and one more 'y' makes 8193. The short lines on either side show that order is
  // kept when a long line follows or precedes buffered ones.
  std::vector<std::string> expected = {
      "short before",
      std::string(10000, 'b'),
      std::string(8192 - 21, 'x'),  // the line with its stamp and LF fills the buffer exactly
      std::string(8192 - 20, 'y'),  // one byte more than the buffer
      "short after",
  };
  // Each of these takes at least 67 bytes in the file (20 + 46 + 1), over 134000 together, so the
  // buffer fills many times.
  for (int i = 0; i < 2000; ++i)
    expected.push_back("line " + std::to_string(i) + std::string(40, '.'));
  for (const std::string& message : expected) info("t", message);

  // Past the buffer size, whole lines have reached the file already.
  const std::string early = log_file();
  EXPECT_FALSE(early.empty());
  // Read without a flush, so the tail may be missing, but what is there must end at a line
  // boundary.
  EXPECT_EQ(early.back(), '\n');

  handle->flush();
  const std::string content = log_file();
  EXPECT_EQ(messages(content), expected);
  handle->release();
  EXPECT_EQ(out.finish(), content);
}

TEST_F(LoggerOutput, LinesFromSeveralThreadsStayWhole) {
  start();
  constexpr int threads = 8;
  constexpr int lines_per_thread = 300;
  const auto message = [](int thread, int line) {
    return "thread " + std::to_string(thread) + " line " + std::to_string(line) + " " +
           std::string(static_cast<std::size_t>(50 + (thread * 37 + line) % 300), 'x');
  };
  {
    // The block ends with the destruction of the jthreads, which joins them, so all lines are
    // logged before release().
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([t, &message] {
        for (int i = 0; i < lines_per_thread; ++i) info("t", message(t, i));
      });
    }
  }
  handle->release();
  const std::string content = log_file();
  // The line number expected next from each thread. Threads may interleave in any way, but each
  // one's own lines must come in order, without gap or repeat.
  std::vector<int> next(threads, 0);
  int total = 0;
  for (const std::string& line : messages(content)) {
    int thread = -1;
    int number = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d ", &thread, &number), 2) << line;
    // Guards the index into `next`.
    ASSERT_TRUE(thread >= 0 && thread < threads) << line;
    ASSERT_EQ(number, next[static_cast<std::size_t>(thread)]) << line;
    ASSERT_EQ(line, message(thread, number));
    ++next[static_cast<std::size_t>(thread)];
    ++total;
  }
  // Needed besides the order check, which would not notice a thread's last lines missing.
  EXPECT_EQ(total, threads * lines_per_thread);
  EXPECT_EQ(out.finish(), content);
}

TEST_F(LoggerOutput, UnwritableLogFileIsReportedPerLineOnStderr) {
  // A directory under the log's name cannot be opened for writing, whatever rights the user has.
  fs::create_directory("log.txt");
  std::string errors;
  {
    FdCapture err(2, captures.path() / "stderr");
    start();
    info("t", "one");
    warn("t", "two");
    error("t", "three");
    // Comes before finish(), so that reports still due at release are captured too.
    handle->release();
    errors = err.finish();
  }
  EXPECT_TRUE(fs::is_directory("log.txt"));
  const std::vector<std::string> reports = messages(errors);
  // One report for each of the three lines; starting the logger adds none of its own.
  ASSERT_EQ(reports.size(), 3u) << errors;
  for (const std::string& report : reports) EXPECT_NE(report.find("log.txt"), std::string::npos);
  EXPECT_EQ(messages(out.finish()), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(LoggerOutput, OnlyOneLoggerAtATime) {
  start();
  // Refused while the first handle is unreleased, and the attempt must not disturb the first
  // logger, which the next line still reaches.
  auto second = initialize_logger();
  ASSERT_FALSE(second);
  EXPECT_FALSE(second.error().message().empty());
  info("t", "still the first");
  handle->release();
  EXPECT_EQ(messages(log_file()), std::vector<std::string>{"still the first"});

  auto again = initialize_logger();
  ASSERT_TRUE(again);
  // TearDown knows only `handle`, so this one is released here; left installed, it would make the
  // next test's start fail.
  again->release();
}

}  // namespace
}  // namespace converter::log
