#include "log.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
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

constexpr std::size_t buffer_capacity = 8192;
constexpr auto flush_interval = std::chrono::seconds(1);
constexpr std::string_view WAITING_FOR_ANOTHER_RUN =
    "another run is working in this folder; waiting for it to finish\n";

void set_max_level(Level level) {
  g_max_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

void report_to_stderr(std::string_view what, const IoError& error) {
  platform::write_stderr(std::string(what) + " " + std::string(LOG_FILE_NAME) + ": " +
                         error.display() + "\n");
}

}  // namespace

bool enabled(Level level) {
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) {
  const Record record{level, target, message, std::time(nullptr)};
  std::lock_guard lock(g_sink_mutex);
  if (g_sink != nullptr) g_sink->write(record);
}

namespace {

// Writes `value` (0 to 99) as two digits at `at`.
void put_two_digits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

void custom_format_simple(std::string& out, const std::tm& time, std::string_view message) {
  const int year = time.tm_year + 1900;
  // The other fields are in their ranges as the local time conversion gives
  // them; only the year can outgrow its four digits.
  if (year >= 0 && year <= 9999) {
    // Digits by hand rather than snprintf, which took about 3,900
    // instructions a record: the whole run 238 against 292 million
    // instructions with it (callgrind, 20 MB corpus, 125 files, 7,200
    // groups), the stamp 3 against 57 million.
    char stamp[] = "0000-00-00 00:00:00 ";
    put_two_digits(stamp, year / 100);
    put_two_digits(stamp + 2, year % 100);
    put_two_digits(stamp + 5, time.tm_mon + 1);
    put_two_digits(stamp + 8, time.tm_mday);
    put_two_digits(stamp + 11, time.tm_hour);
    put_two_digits(stamp + 14, time.tm_min);
    put_two_digits(stamp + 17, time.tm_sec);
    out.append(stamp, sizeof stamp - 1);
  } else {
    // A year beyond four digits (or before year 0), as a clock can be set.
    char stamp[6 * 11 + 6 + 1];
    const int written =
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", year, time.tm_mon + 1,
                      time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    out.append(stamp, static_cast<std::size_t>(written < 0 ? 0 : written));
  }
  out.append(message);
}

// The program's sink: log.txt plus a copy of every line on the standard
// output. The file is opened lazily and written through a buffer that the
// flusher thread empties every second.
class FileLogger final : public Sink {
 public:
  FileLogger() { m_buffer.reserve(buffer_capacity); }
  ~FileLogger() override { shut_down(); }

  // Opens log.txt (waiting for any other run in this folder to end), then
  // starts the flusher.
  // The flusher is started first: a logger that cannot start leaves log.txt
  // alone.
  void start() {
    m_flusher = std::jthread([this] { run_flusher(); });
    open_file();
    std::unique_lock lock(m_mutex);
    m_opened = true;
    m_wake.notify_all();
    // Only once the flusher has its descriptor table does this thread open
    // anything else: a copy taken later would keep those files open.
    m_wake.wait(lock, [this] { return m_flusher_ready; });
  }

  std::optional<platform::FileId> file_id() const { return m_file_id; }

  void write(const Record& record) override {
    if (static_cast<int>(record.level) > static_cast<int>(Level::Info)) return;
    const std::tm time = platform::local_time(record.time);

    std::unique_lock lock(m_mutex);
    // The line is formatted once, behind the lines already buffered.
    const std::size_t start = m_buffer.size();
    custom_format_simple(m_buffer, time, record.message);
    m_buffer += '\n';
    const std::size_t line_size = m_buffer.size() - start;
    platform::write_stdout(std::string_view(m_buffer).substr(start));
    if (!m_file) {
      m_buffer.clear();
      report_to_stderr("cannot write a line to", *m_open_error);
      return;
    }
    if (start > 0 && m_buffer.size() > buffer_capacity) {
      // The lines before it go out as one buffer; the new one starts the next.
      write_out_locked(std::string_view(m_buffer).substr(0, start));
      m_buffer.erase(0, start);
    }
    if (line_size >= buffer_capacity) flush_locked();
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
      if (auto closed = m_file->close(); !closed) report_to_stderr("cannot close", closed.error());
      m_file.reset();
    }
    m_lock.reset();
  }

 private:
  // log.txt is written only when it is this run's own file: not through a
  // link, and not a file with other names (an export, a summary), which the
  // log would overwrite. The run's lock is taken before it is cut, so that a
  // second run started in the same folder waits instead of mixing its lines
  // into this one's; where log.txt cannot be used, the lock holds the folder
  // alone.
  void open_file() {
    const auto waiting = [] { platform::write_stderr(WAITING_FOR_ANOTHER_RUN); };
    platform::LockedRun taken =
        platform::RunLock::take(platform::Path("."), platform::Path(LOG_FILE_NAME), waiting);
    m_lock.emplace(std::move(taken.lock));
    if (!taken.log) {
      m_open_error.emplace(std::move(taken.log.error()));
      return;
    }
    if (auto id = taken.log->id()) m_file_id = *id;
    m_file.emplace(std::move(*taken.log));
  }

  // A plain flag and condition variable, not a stop_token wait: with GCC 12
  // on Windows that wait can miss its wake-up for good when the stop request
  // races with it (its std::atomic wait has no futex there), and the join in
  // shut_down() would then never return.
  //
  // The flusher works on a private copy of the descriptor table (it only
  // ever writes log.txt, which is open before it starts): while a table is
  // shared between threads, Linux takes a reference and a position lock on
  // every read and write, which a run of millions of summary lines pays for.
  // The copy has its hazards: every descriptor open at that moment stays
  // open until the flusher ends, even when the other threads close it;
  // descriptors opened later are invisible to the flusher, and so are later
  // redirections of 1 and 2: its own error reports go to the descriptor 2
  // of that moment. Without a log file it keeps the shared table.
  void run_flusher() {
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_opened || m_stopping; });
    // Measured on ext4, 200 MB, 8 alternating pairs: wall 3.07 s against
    // 3.31 s without it (median gain per pair 0.23 s, 7 of 8 pairs), system
    // time 2.49 s against 2.67 s.
    if (m_file) platform::stop_sharing_descriptors();
    m_flusher_ready = true;
    m_wake.notify_all();
    while (!m_stopping) {
      m_wake.wait_for(lock, flush_interval, [this] { return m_stopping; });
      flush_locked();
    }
  }

  void flush_locked() {
    if (m_buffer.empty() || !m_file) return;
    write_out_locked(m_buffer);
    m_buffer.clear();
  }

  void write_out_locked(std::string_view bytes) {
    if (auto written = m_file->write_all(bytes); !written) {
      report_to_stderr("cannot write to", written.error());
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopping = false;       // guarded by m_mutex
  bool m_opened = false;         // log.txt is open, or known to be unavailable
  bool m_flusher_ready = false;  // past its choice of descriptor table
  std::optional<platform::OutputFile> m_file;
  std::optional<platform::FileId> m_file_id;
  std::optional<IoError> m_open_error;
  std::optional<platform::RunLock> m_lock;
  std::string m_buffer;
  std::jthread m_flusher;
};

LoggerHandle::LoggerHandle(std::unique_ptr<FileLogger> logger) : m_logger(std::move(logger)) {}
LoggerHandle::LoggerHandle(LoggerHandle&&) noexcept = default;
LoggerHandle::~LoggerHandle() {
  release();
}

void LoggerHandle::flush() {
  if (m_logger) m_logger->flush();
}

std::optional<platform::FileId> LoggerHandle::log_file_id() const {
  return m_logger ? m_logger->file_id() : std::nullopt;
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
    set_max_level(Level::Info);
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
