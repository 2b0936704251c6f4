#include "log.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/fs.hpp"
#include "platform/system.hpp"

namespace converter::log {
namespace {

std::atomic<int> g_max_level{static_cast<int>(Level::Off)};
// Guards the installed sink so that it cannot be removed while a record is
// being written; it also keeps the console and the file in the same order.
std::mutex g_sink_mutex;
Sink* g_sink = nullptr;

constexpr std::size_t BUFFER_CAPACITY = 8192;
// What a line adds to its message at most: a stamp with the longest year
// (a sign and 19 digits), its blank and the line feed.
constexpr std::size_t LINE_FRAME_BYTES = 40;
constexpr auto FLUSH_INTERVAL = std::chrono::seconds(1);

void set_max_level(Level level) {
  g_max_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

// "`what` log.txt: `reason`" on the standard error stream, in pieces, which
// need no memory.
void report_in_pieces(std::string_view what, std::string_view reason) noexcept {
  for (const std::string_view piece : {what, std::string_view(" "), LOG_FILE_NAME,
                                       std::string_view(": "), reason, std::string_view("\n")}) {
    platform::write_stderr(piece);
  }
}

// Never fails: it runs on the flusher thread too, where an exception would
// end the process.
void report_to_stderr(std::string_view what, const IoError& error) noexcept {
  try {
    platform::write_stderr(std::string(what) + " " + std::string(LOG_FILE_NAME) + ": " +
                           error.display() + "\n");
  } catch (const std::bad_alloc&) {
    report_in_pieces(what, error.message());  // without the error's number
  }
}

// Where the error of a failed write or close could not even be made.
constexpr std::string_view NO_MEMORY_FOR_THE_ERROR = "not enough memory to tell why";

}  // namespace

bool enabled(Level level) {
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) {
  const Record record{level, target, message, std::time(nullptr)};
  std::lock_guard lock(g_sink_mutex);
  if (g_sink == nullptr) return;
  try {
    g_sink->write(record);
  } catch (const std::bad_alloc&) {
    report_lost_line();
  }
}

std::string& detail::message_buffer() {
  thread_local std::string message;
  return message;
}

void report_lost_line() noexcept {
  platform::write_stderr("cannot write a line to log.txt: not enough memory for the line\n");
}

namespace {

// Writes `value` (0 to 99) as two digits at `at`.
void put_two_digits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

// Digits by hand: snprintf took a fifth of a run's instructions (see
// bench/README.md). The other fields are in their ranges as the local time
// conversion gives them; the year has at least four digits, more when a
// clock is set beyond 9999, and a sign before year 0.
void append_log_line(std::string& out, const std::tm& time, std::string_view message) {
  const long long year = time.tm_year + 1900LL;
  if (year < 0) out += '-';
  char year_digits[24];
  const char* const year_end =
      std::to_chars(year_digits, year_digits + sizeof year_digits, year < 0 ? -year : year).ptr;
  const auto digits = static_cast<std::size_t>(year_end - year_digits);
  if (digits < 4) out.append(4 - digits, '0');
  out.append(year_digits, digits);
  char rest[] = "-00-00 00:00:00 ";
  put_two_digits(rest + 1, time.tm_mon + 1);
  put_two_digits(rest + 4, time.tm_mday);
  put_two_digits(rest + 7, time.tm_hour);
  put_two_digits(rest + 10, time.tm_min);
  put_two_digits(rest + 13, time.tm_sec);
  out.append(rest, sizeof rest - 1);
  out.append(message);
}

// The program's sink: log.txt, once the run hands it over, plus a copy of
// every line on the standard output. The file is written through a buffer
// that the flusher thread empties every second.
class FileLogger final : public Sink {
 public:
  FileLogger() { m_buffer.reserve(BUFFER_CAPACITY); }
  ~FileLogger() override { shut_down(); }

  // Starts the flusher, which waits for the file: a logger that cannot start
  // has touched no file.
  void start() {
    m_flusher = std::jthread([this] { run_flusher(); });
  }

  void write_to(std::expected<platform::OutputFile, IoError> file) {
    std::unique_lock lock(m_mutex);
    if (file) {
      m_file.emplace(std::move(*file));
    } else {
      m_open_error.emplace(std::move(file.error()));
    }
    m_file_known = true;
    m_wake.notify_all();
  }

  void write(const Record& record) override {
    std::unique_lock lock(m_mutex);
    if (!make_room_locked(record.message.size() + LINE_FRAME_BYTES)) {
      report_lost_line();
      return;
    }
    // The line is formatted once, behind the lines already buffered.
    const std::size_t start = m_buffer.size();
    append_log_line(m_buffer, local_time_locked(record.time), record.message);
    m_buffer += '\n';
    const std::size_t line_size = m_buffer.size() - start;
    platform::write_stdout(std::string_view(m_buffer).substr(start));
    if (!m_file) {
      m_buffer.clear();
      report_to_stderr("cannot write a line to", *m_open_error);
      return;
    }
    if (start > 0 && m_buffer.size() > BUFFER_CAPACITY) {
      // The lines before it go out as one buffer; the new one starts the next.
      write_out_locked(std::string_view(m_buffer).substr(0, start));
      m_buffer.erase(0, start);
    }
    if (line_size >= BUFFER_CAPACITY) flush_locked();
  }

  void flush() {
    std::lock_guard lock(m_mutex);
    flush_locked();
  }

  void shut_down() {
    if (m_flusher.joinable()) {
      {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
      }
      m_wake.notify_all();
      m_flusher.join();
    }
    std::lock_guard lock(m_mutex);
    flush_locked();
    if (m_file) {
      try {
        if (auto closed = m_file->close(); !closed)
          report_to_stderr("cannot close", closed.error());
      } catch (const std::bad_alloc&) {
        report_in_pieces("cannot close", NO_MEMORY_FOR_THE_ERROR);
      }
      m_file.reset();
    }
  }

 private:
  // A plain flag and condition variable, not a stop_token wait: with GCC 12
  // on Windows that wait can miss its wake-up for good when the stop request
  // races with it (its std::atomic wait has no futex there), and the join in
  // shut_down() would then never return.
  //
  // The flusher writes log.txt from a descriptor table of its own, in which
  // log.txt and the standard streams are all that is open: while a table is
  // shared between threads, Linux takes a reference and a position lock on
  // every read and write, which a run of millions of summary lines pays for
  // (4% of the wall time on 20 MB, 6% on 200 MB; bench/README.md). No other
  // file of the run stays open through it. Its hazards: what the run opens
  // later is not in it, and a later redirection of the standard error
  // stream is not seen by the flusher's own reports; log.txt stays open in
  // it until the flusher ends, which shut_down() waits for before it closes
  // the file. Without a log file it keeps the shared table: it writes
  // nothing then.
  void run_flusher() {
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_file_known || m_stopping; });
    if (m_file) m_file->take_own_descriptor_table();
    while (!m_stopping) {
      m_wake.wait_for(lock, FLUSH_INTERVAL, [this] { return m_stopping; });
      flush_locked();
    }
  }

  // The local time of `when`, converted once a second: the lines of one
  // second share it, and the conversion took a twentieth of a run's
  // instructions on 20 MB (bench/README.md).
  const std::tm& local_time_locked(std::time_t when) {
    if (!m_stamp_second || *m_stamp_second != when) {
      m_stamp = platform::local_time(when);
      m_stamp_second = when;
    }
    return m_stamp;
  }

  // Room in the buffer for `bytes` more, so that a line is formatted whole
  // or not at all. When memory for a larger buffer runs out, the lines
  // buffered so far are written out first, and their room serves.
  bool make_room_locked(std::size_t bytes) {
    if (m_buffer.capacity() - m_buffer.size() >= bytes) return true;
    try {
      m_buffer.reserve(m_buffer.size() + bytes);
      return true;
    } catch (const std::bad_alloc&) {
      flush_locked();
    }
    return m_buffer.capacity() - m_buffer.size() >= bytes;
  }

  void flush_locked() {
    if (m_buffer.empty() || !m_file) return;
    write_out_locked(m_buffer);
    m_buffer.clear();
  }

  // Never fails, also on the flusher thread: only a failed write's error
  // takes memory.
  void write_out_locked(std::string_view bytes) noexcept {
    try {
      if (auto written = m_file->write_all(bytes); !written) {
        report_to_stderr("cannot write to", written.error());
      }
    } catch (const std::bad_alloc&) {
      report_in_pieces("cannot write to", NO_MEMORY_FOR_THE_ERROR);
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopping = false;    // guarded by m_mutex
  bool m_file_known = false;  // handed log.txt, or why the run cannot write it
  std::optional<platform::OutputFile> m_file;
  std::optional<IoError> m_open_error;
  std::string m_buffer;
  std::optional<std::time_t> m_stamp_second;  // the second that m_stamp shows
  std::tm m_stamp{};
  std::jthread m_flusher;
};

LoggerHandle::LoggerHandle(std::unique_ptr<FileLogger> logger) : m_logger(std::move(logger)) {}
LoggerHandle::LoggerHandle(LoggerHandle&&) noexcept = default;
LoggerHandle::~LoggerHandle() {
  release();
}

void LoggerHandle::write_to(std::expected<platform::OutputFile, IoError> file) {
  if (!m_logger) return;
  m_logger->write_to(std::move(file));
  std::lock_guard lock(g_sink_mutex);
  if (g_sink == m_logger.get()) set_max_level(Level::Info);
}

void LoggerHandle::flush() {
  if (m_logger) m_logger->flush();
}

void LoggerHandle::release() {
  if (!m_logger) return;
  {
    std::lock_guard lock(g_sink_mutex);
    if (g_sink == m_logger.get()) {
      g_sink = nullptr;
      set_max_level(Level::Off);
    }
  }
  m_logger->shut_down();
  m_logger.reset();
}

std::expected<LoggerHandle, Error> initialize_logger() {
  auto logger = std::make_unique<FileLogger>();
  {
    std::lock_guard lock(g_sink_mutex);
    if (g_sink != nullptr) {
      return std::unexpected(Error::wrap(StartError{"a logger is already installed", {}}));
    }
  }
  try {
    logger->start();
  } catch (const std::system_error& e) {
    return std::unexpected(
        Error::wrap(StartError{"the logger could not be started",
                               {"cannot start the log flusher thread: " + e.code().message()}}));
  }
  {
    std::lock_guard lock(g_sink_mutex);
    g_sink = logger.get();
  }
  return LoggerHandle(std::move(logger));
}

ScopedSink::ScopedSink(Sink& sink, Level level) {
  std::lock_guard lock(g_sink_mutex);
  m_previous_sink = std::exchange(g_sink, &sink);
  m_previous_level = static_cast<Level>(g_max_level.load(std::memory_order_relaxed));
  set_max_level(level);
}

ScopedSink::~ScopedSink() {
  std::lock_guard lock(g_sink_mutex);
  g_sink = m_previous_sink;
  set_max_level(m_previous_level);
}

}  // namespace converter::log
