/*
 * Starts the tool as a child process with both output streams on pipes and gathers what it prints
 * in m_result, while the caller decides when to read. await_text reads one stream up to a wanted
 * text, and finish drains both and reaps the child. Both go through read_some, which closes a
 * descriptor at the end of its stream and sets it to -1.
 */
#include "support/held_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace test_support {

HeldRun::HeldRun(const std::filesystem::path& dir, std::size_t stdout_capacity) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw std::runtime_error("pipe failed");
  }
  m_out = out_pipe[0];
  m_err = err_pipe[0];
  if (stdout_capacity > 0 &&
      ::fcntl(out_pipe[1], F_SETPIPE_SZ, static_cast<int>(stdout_capacity)) < 0) {
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    throw std::runtime_error("cannot set the size of the output pipe");
  }
  // Both strings are made before the fork, so that the child need not allocate memory between fork
  // and exec.
  const std::string exe = sage_exe();
  const std::string cwd = dir.string();
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    char* const argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
}

HeldRun::~HeldRun() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  if (m_out >= 0) ::close(m_out);
  if (m_err >= 0) ::close(m_err);
}

bool HeldRun::read_some(Stream stream, int wait) {
  int& descriptor = fd(stream);
  if (descriptor < 0) return false;
  pollfd ready{descriptor, POLLIN, 0};
  // A wait that runs out returns true as well: nothing came, but the stream is still open.
  if (::poll(&ready, 1, wait) <= 0) return true;
  char buffer[65536];
  const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
  if (n <= 0) {
    ::close(descriptor);
    descriptor = -1;
    return false;
  }
  text(stream).append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool HeldRun::await_text(Stream stream, std::string_view wanted, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (text(stream).find(wanted) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!read_some(stream, 50)) return text(stream).find(wanted) != std::string::npos;
  }
  return true;
}

RunResult HeldRun::finish(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (m_out >= 0 || m_err >= 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      m_result.timed_out = true;
      ::kill(m_pid, SIGKILL);
      break;
    }
    // Short turns on both streams keep the tool from blocking on one full pipe while the other is
    // being waited for.
    read_some(Stream::out, 10);
    read_some(Stream::err, 10);
  }
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  // Once reaped, the id may go to another process, so the destructor must no longer signal it.
  m_pid = -1;
  m_result.exit_status = (!m_result.timed_out && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return m_result;
}

}  // namespace test_support
