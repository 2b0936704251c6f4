// The tool's logger: a level-gated facade that every module logs through with
// its own target, and the file-and-console logger that the program installs.
#pragma once

#include <charconv>
#include <concepts>
#include <ctime>
#include <expected>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "io_error.hpp"

namespace converter::platform {
// The file the logger writes (platform/fs.hpp), declared only: its callers
// know it, and every module that logs stays free of the platform's files.
class OutputFile;
}  // namespace converter::platform

namespace converter::log {

// The log file, in the current directory: the run's own file, never read
// as an input.
inline constexpr std::string_view LOG_FILE_NAME = "log.txt";

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
  Level level;
  std::string_view target;  // module path of the caller, e.g. "converter::formats"
  std::string_view message;
  std::time_t time;  // taken once, on the logging thread
};

// Where records go once they pass the facade's level gate.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

// True when the facade's current maximum level admits `level`. Until a
// logger is installed it admits nothing. Lock-free; callable from any thread.
bool enabled(Level level);

// Hands one record to the installed sink, if any; never fails: a record
// that memory runs out for is lost (see report_lost_line). The level gate
// is the caller's (enabled), as the functions below keep it.
void write(Level level, std::string_view target, std::string_view message);

// Says on the standard error stream that a line was lost because memory ran
// out while it was made or kept:
// "cannot write a line to log.txt: not enough memory for the line".
// Allocates nothing.
void report_lost_line() noexcept;

namespace detail {
// The calling thread's message under construction. It keeps its room from
// line to line, so that a line takes memory only when it is longer than
// every line this thread logged before: the log goes on where memory runs
// out.
std::string& message_buffer();

inline void append(std::string& out, std::string_view part) {
  out.append(part);
}
template <class T>
requires(std::integral<T> && !std::same_as<T, char> &&
         !std::same_as<T, bool>) void append(std::string& out, T number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}
template <class... Parts>
void log(Level level, std::string_view target, const Parts&... parts) {
  if (!enabled(level)) return;  // the message is only built when it is kept
  // A line that memory cannot hold is lost, not the run.
  try {
    std::string& message = message_buffer();
    message.clear();
    (append(message, parts), ...);
    write(level, target, message);
  } catch (const std::bad_alloc&) {
    report_lost_line();
  }
}
}  // namespace detail

// Logs the concatenation of `parts` (texts and integers, in plain decimal);
// never fails (see write).
template <class... Parts>
void error(std::string_view target, const Parts&... parts) {
  detail::log(Level::Error, target, parts...);
}
template <class... Parts>
void warn(std::string_view target, const Parts&... parts) {
  detail::log(Level::Warn, target, parts...);
}
template <class... Parts>
void info(std::string_view target, const Parts&... parts) {
  detail::log(Level::Info, target, parts...);
}
template <class... Parts>
void debug(std::string_view target, const Parts&... parts) {
  detail::log(Level::Debug, target, parts...);
}
template <class... Parts>
void trace(std::string_view target, const Parts&... parts) {
  detail::log(Level::Trace, target, parts...);
}

// Appends the log line layout to `out`: local time as "%Y-%m-%d %H:%M:%S"
// (the year with at least four digits, and a sign before year 0), one blank
// and `message`. The line end is the caller's.
void append_log_line(std::string& out, const std::tm& time, std::string_view message);

// Why the logger could not start.
struct StartError {
  std::string message;
  std::vector<std::string> causes;

  std::string display() const { return message; }
  std::vector<std::string> cause_messages() const { return causes; }
};

class FileLogger;

// Owns the running logger: while it lives the logger is the facade's one
// sink. Releasing it (or destroying it) stops the flusher, writes out what
// is buffered and closes log.txt.
class LoggerHandle {
 public:
  LoggerHandle(LoggerHandle&&) noexcept;
  ~LoggerHandle();

  // Gives the logger its file, log.txt as the run opened it (see
  // run::RunFiles), or why the run cannot write it, and opens the gate
  // at level Info: from then on every kept record goes to the file (buffered
  // 8 KiB, written out every second) and at once to the standard output.
  // Without a file each line is reported on the standard error stream
  // instead, and the run goes on. Called once.
  void write_to(std::expected<platform::OutputFile, IoError> file);
  // Writes out everything buffered so far, so that log.txt holds every line.
  void flush();
  void release();

 private:
  friend std::expected<LoggerHandle, Error> initialize_logger();
  explicit LoggerHandle(std::unique_ptr<FileLogger> logger);
  std::unique_ptr<FileLogger> m_logger;
};

// Installs the process-wide logger and starts its flusher, touching no file:
// it admits records once it has its file (LoggerHandle::write_to). Fails only
// when a logger is installed already or the flusher thread cannot start.
std::expected<LoggerHandle, Error> initialize_logger();

// Installs `sink` with maximum level `level` for the lifetime of this object
// and restores the previous state afterwards; for tests and tools.
class ScopedSink {
 public:
  ScopedSink(Sink& sink, Level level);
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;
  ~ScopedSink();

 private:
  Sink* m_previous_sink;
  Level m_previous_level;
};

}  // namespace converter::log
