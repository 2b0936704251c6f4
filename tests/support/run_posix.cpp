// POSIX version of the test runner. The program runs in a process group of
// its own, and run() returns only once every process of that group is gone:
// a tool under strace or behind a shell is a grandchild, and killing only the
// child would leave it running on, reparented to init, long after its test.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <stdexcept>
#include <thread>

#include "support/child_start_posix.hpp"
#include "support/run.hpp"

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Orphans of a run (a tool whose strace or shell was killed) become this
// process's children instead of init's, so that ProcessGroup::end can wait
// for them too and a run's processes are gone when run() returns.
void adopt_orphans() {
#ifdef __linux__
  static const bool adopted = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)adopted;
#endif
}

// The run's process group, led by the child run() started. Whichever way
// run() is left (the end, a timeout, an exception), end() kills what still
// runs in it and reaps every member; the leader is reaped in that same loop,
// so that its id, which is the group's, cannot be handed out again while
// members of the group remain.
class ProcessGroup {
 public:
  explicit ProcessGroup(pid_t leader) : m_leader(leader) {}
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;
  ~ProcessGroup() { (void)end(); }

  pid_t id() const { return m_leader; }

  // Whether the leader has ended; it is left unreaped.
  bool leader_ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(m_leader), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == m_leader;
  }

  // The leader's exit status, or -1 when a signal ended it.
  int end() {
    if (m_ended) return m_status;
    m_ended = true;
    ::kill(-m_leader, SIGKILL);
    // A member killed now may still be on its way to this process (as an
    // orphan) when no child of the group is left to wait for; the group is
    // empty only when the system no longer knows it.
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < give_up) {
      siginfo_t info{};
      if (::waitid(P_PGID, static_cast<id_t>(m_leader), &info, WEXITED | WNOHANG) == 0 &&
          info.si_pid != 0) {
        if (info.si_pid == m_leader) m_status = info.si_code == CLD_EXITED ? info.si_status : -1;
        continue;
      }
      if (::kill(-m_leader, 0) != 0 && errno == ESRCH) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return m_status;
  }

 private:
  pid_t m_leader;
  bool m_ended = false;
  int m_status = -1;
};

}  // namespace

RunResult run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
              std::chrono::seconds timeout) {
  adopt_orphans();
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string dir = cwd.string();
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
#ifdef __linux__
    // Should the test process itself die, its child goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(125);
#endif
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    if (::chdir(dir.c_str()) != 0) end_unstarted_child(126, "cannot enter", dir.c_str());
    ::execvp(args[0], args.data());
    end_unstarted_child(127, "cannot run", args[0]);
  }
  // Also here, so that the group exists before anything signals it.
  ::setpgid(pid, pid);
  ProcessGroup group(pid);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  RunResult result;
  result.process_group = pid;
  const auto deadline = Clock::now() + timeout;
  const auto left = [&deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  };
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    if (left() <= 0) {
      result.timed_out = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  // A program may close its streams and still run: it has the rest of the
  // time to end.
  while (!result.timed_out && !group.leader_ended()) {
    if (left() <= 0) {
      result.timed_out = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const int status = group.end();
  result.exit_status = result.timed_out ? -1 : status;
  return result;
}

}  // namespace test_support
