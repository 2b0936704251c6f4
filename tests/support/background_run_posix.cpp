/*
 * Forks the tool with its standard output and error on pipes and reads them only inside the test's
 * own calls, with no thread of its own. pump() is the shared step: one poll over both pipes, then
 * one read from each that is ready, appended to that stream's text. A descriptor of -1 stands for
 * a stream that has ended. The exit status is collected once, by has_ended() or finish(), and
 * m_reaped then keeps later calls from waiting for the same pid again.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/background_run.hpp"
#include "support/child_start_posix.hpp"

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0, because poll() takes a negative timeout as a wait without limit.
int left_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

BackgroundRun::BackgroundRun(const std::filesystem::path& cwd, const Options& options) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC closes these descriptors at exec; the copies that dup2() makes on 1 and 2 do not
  // carry the flag and stay open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (options.out_capacity > 0 && ::fcntl(out_pipe[1], F_SETPIPE_SZ, options.out_capacity) < 0) {
    throw std::runtime_error("F_SETPIPE_SZ failed");
  }
  std::vector<std::string> argv = options.prefix;
  argv.push_back(sage_exe());
  // The pointers lead into argv's strings, so argv must not change after this. Building them
  // before the fork spares the child any allocation.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const std::string dir = cwd.string();

  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::dup2(out_pipe[1], 1);
    if (options.err_closed) {
      ::close(2);
    } else {
      ::dup2(err_pipe[1], 2);
    }
    if (::chdir(dir.c_str()) != 0) end_unstarted_child(126, "cannot enter", dir.c_str());
    ::execvp(args[0], args.data());
    end_unstarted_child(127, "cannot run", args[0]);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The write ends are closed here first: while the parent held one, read() could not report the
  // end of that stream.
  m_out = out_pipe[0];
  m_err = err_pipe[0];
}

BackgroundRun::~BackgroundRun() {
  if (!m_reaped && m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  for (const int fd : {m_out, m_err}) {
    if (fd >= 0) ::close(fd);
  }
}

bool BackgroundRun::pump(int wait_ms) {
  pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
  if (m_out < 0 && m_err < 0) return false;
  // A timeout also returns true, as the streams are still open; callers with a deadline must check
  // it themselves.
  if (::poll(fds, 2, wait_ms) <= 0) return true;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    int& fd = i == 0 ? m_out : m_err;
    // A failed read ends the stream just as its end does. `fd` refers to the member, so setting it
    // to -1 makes later polls skip it.
    if (n <= 0) {
      ::close(fd);
      fd = -1;
    } else {
      (i == 0 ? m_out_text : m_err_text).append(buffer, static_cast<std::size_t>(n));
    }
  }
  return m_out >= 0 || m_err >= 0;
}

std::string BackgroundRun::first_line() {
  const auto deadline = Clock::now() + HUNG_AFTER;
  std::string line;
  while (m_out >= 0 && !line.ends_with('\n')) {
    pollfd fd = {m_out, POLLIN, 0};
    if (::poll(&fd, 1, left_ms(deadline)) <= 0) {
      m_timed_out = true;
      break;
    }
    char c = 0;
    if (::read(m_out, &c, 1) != 1) {
      ::close(m_out);
      m_out = -1;
      break;
    }
    line += c;
  }
  // Kept here too, so that out_so_far() and finish() still return the line.
  m_out_text += line;
  return line;
}

std::string BackgroundRun::err_until(std::string_view text) {
  const auto deadline = Clock::now() + HUNG_AFTER;
  while (m_err_text.find(text) == std::string::npos && m_err >= 0) {
    if (left_ms(deadline) == 0) {
      m_timed_out = true;
      break;
    }
    pump(left_ms(deadline));
  }
  return m_err_text;
}

std::string BackgroundRun::out_so_far() {
  while (m_out >= 0) {
    const std::size_t before = m_out_text.size() + m_err_text.size();
    pump(0);
    // A round without new bytes means nothing more is there now.
    if (m_out_text.size() + m_err_text.size() == before) break;
  }
  return m_out_text;
}

bool BackgroundRun::has_ended() {
  if (m_reaped) return true;
  int status = 0;
  if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
  m_reaped = true;
  // A run ended by a signal has no exit code and gets -1.
  m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

RunResult BackgroundRun::finish() {
  const auto deadline = Clock::now() + HUNG_AFTER;
  while (pump(left_ms(deadline))) {
    if (left_ms(deadline) == 0) {
      m_timed_out = true;
      ::kill(m_pid, SIGKILL);
      break;
    }
  }
  if (!m_reaped) {
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_reaped = true;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  RunResult result;
  result.timed_out = m_timed_out;
  // A timeout in an earlier first_line() or err_until() counts here as well.
  result.exit_status = m_timed_out ? -1 : m_status;
  result.out = m_out_text;
  result.err = m_err_text;
  return result;
}

}  // namespace test_support
