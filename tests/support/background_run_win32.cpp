// Windows version of BackgroundRun: a thread per stream reads it as it comes,
// and the test waits on what they have read.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/background_run.hpp"
#include "support/child_start_win32.hpp"

namespace test_support {

// The reader threads hold `this` and references to its members, so the object must stay at one
// address and outlive them.
struct BackgroundRun::Child {
  explicit Child(const StartedChild& started) : process(started.process) {
    // Started in the constructor's body, when the mutex, the strings and the flags that the
    // threads use are already initialised.
    out_reader = std::thread([this, pipe = started.out] { read(pipe, out, out_open); });
    err_reader = std::thread([this, pipe = started.err] { read(pipe, err, err_open); });
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Ends the process if it still runs, and waits for it and its readers.
  ~Child() {
    if (::WaitForSingleObject(process, 0) != WAIT_OBJECT_0) ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
    // Must come before the members go: the readers still use them, and destroying a joinable
    // std::thread calls std::terminate.
    join_readers();
    ::CloseHandle(process);
  }

  // Appends what `pipe` brings to `into` until the stream ends.
  void read(HANDLE pipe, std::string& into, bool& open) {
    char buffer[65536];
    DWORD n = 0;
    // The read blocks without the mutex; only the append takes it, so the test can look at the
    // text while a reader waits for more.
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      const std::lock_guard lock(mutex);
      into.append(buffer, n);
      changed.notify_all();
    }
    ::CloseHandle(pipe);
    // Changed under the mutex, so that a waiter cannot miss the notification between testing its
    // condition and going to sleep.
    const std::lock_guard lock(mutex);
    open = false;
    changed.notify_all();
  }

  void join_readers() {
    for (std::thread* reader : {&out_reader, &err_reader}) {
      // Makes a second call harmless: finish() joins, and the destructor comes here again.
      if (reader->joinable()) reader->join();
    }
  }

  HANDLE process;
  std::mutex mutex;  // guards what the readers write
  std::condition_variable changed;
  std::string out;
  std::string err;
  bool out_open = true;
  bool err_open = true;
  bool timed_out = false;
  std::thread out_reader;
  std::thread err_reader;
};

BackgroundRun::BackgroundRun(const std::filesystem::path& cwd, const Options& options) {
  std::vector<std::string> argv = options.prefix;
  argv.push_back(sage_exe());
  const auto started = start_child(argv, cwd);
  if (!started) throw std::runtime_error(started.error());
  // Child takes over all three handles: each reader closes its pipe, the destructor closes the
  // process.
  m_child = std::make_unique<Child>(*started);
}

BackgroundRun::~BackgroundRun() = default;

std::string BackgroundRun::err_until(std::string_view text) {
  Child& child = *m_child;
  std::unique_lock lock(child.mutex);
  // False only if the time ran out with neither the text found nor the stream ended. The lock is
  // released during the wait, which lets the readers append.
  const bool came = child.changed.wait_for(lock, HUNG_AFTER, [&] {
    return child.err.find(text) != std::string::npos || !child.err_open;
  });
  if (!came) child.timed_out = true;
  return child.err;
}

bool BackgroundRun::has_ended() {
  return ::WaitForSingleObject(m_child->process, 0) == WAIT_OBJECT_0;
}

RunResult BackgroundRun::finish() {
  Child& child = *m_child;
  const std::optional<int> status = exit_status_within(child.process, HUNG_AFTER);
  // Once joined, the readers can add nothing more, so the texts are complete and are read below
  // without the lock.
  child.join_readers();
  RunResult result;
  // A timeout in err_until() sticks: the result is then -1 even if the process later ended by
  // itself.
  result.timed_out = child.timed_out || !status;
  result.exit_status = result.timed_out ? -1 : *status;
  result.out = child.out;
  result.err = child.err;
  return result;
}

}  // namespace test_support
