// Windows version of BackgroundRun: a thread per stream reads it as it comes,
// and the test waits on what they have read.
#include <windows.h>

#include <optional>
#include <stdexcept>

#include "support/background_run.hpp"
#include "support/child_start_win32.hpp"

namespace test_support {

struct BackgroundRun::Child {
  explicit Child(const StartedChild& started)
      : process(started.process),
        out_reader(started.out, started.process, out),
        err_reader(started.err, started.process, err) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Ends the process if it still runs, and waits for it and its readers.
  ~Child() {
    if (::WaitForSingleObject(process, 0) != WAIT_OBJECT_0) ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
    join_readers();
    ::CloseHandle(process);
  }

  void join_readers() {
    out_reader.join();
    err_reader.join();
  }

  HANDLE process;
  StreamText out;
  StreamText err;
  bool timed_out = false;
  // Last, so that they start once the rest is there.
  StreamReader out_reader;
  StreamReader err_reader;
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
  StreamText& err = m_child->err;
  std::unique_lock lock(err.mutex);
  const bool came = err.changed.wait_for(
      lock, HUNG_AFTER, [&] { return err.text.find(text) != std::string::npos || !err.open; });
  if (!came) m_child->timed_out = true;
  return err.text;
}

bool BackgroundRun::has_ended() {
  return ::WaitForSingleObject(m_child->process, 0) == WAIT_OBJECT_0;
}

RunResult BackgroundRun::finish() {
  Child& child = *m_child;
  const std::optional<int> status = exit_status_within(child.process, HUNG_AFTER);
  child.join_readers();
  RunResult result;
  result.timed_out = child.timed_out || !status;
  result.exit_status = result.timed_out ? -1 : *status;
  result.out = child.out.text;
  result.err = child.err.text;
  return result;
}

}  // namespace test_support
