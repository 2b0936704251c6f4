// Runs one program in a given working directory and prints what it cost:
// wall time, user and system CPU time and peak resident memory, taken from
// wait4's resource usage, so no external timing tool is needed.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

[[noreturn]] void run_child(const char* dir, const char* out_path, char** argv) {
  const int out = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::chdir(dir) != 0) {
    std::perror("measure: cannot prepare the child");
    ::_exit(127);
  }
  ::execvp(argv[0], argv);
  std::perror("measure: cannot start the program");
  ::_exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s WORKDIR STDOUT_FILE PROGRAM [ARGS...]\n", argv[0]);
    std::fprintf(stderr, "prints: wall_s user_s sys_s peak_rss_kib exit_status\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("measure: fork");
    return 1;
  }
  if (child == 0) run_child(argv[1], argv[2], argv + 3);

  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("measure: wait4");
      return 1;
    }
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // ru_maxrss is in KiB on Linux.
  std::printf("%.4f %.4f %.4f %ld %d\n", wall.count(), seconds(usage.ru_utime),
              seconds(usage.ru_stime), usage.ru_maxrss, exit_status);
  return 0;
}
