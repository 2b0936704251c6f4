// An export that another program holds a lease on (a file server with
// kernel oplocks, for one): the open that does not wait is refused, the
// export is skipped with the usual warning and the kind WouldBlock, and every
// other export is converted.
#include <gtest/gtest.h>

#ifdef __linux__  // F_SETLEASE

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/files.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

// A write lease on `path`, held by this process while the guard lives. The
// break the tool's open starts is told to this process by SIGIO, which it
// ignores meanwhile (by default the signal would end it).
class Lease {
 public:
  explicit Lease(const fs::path& path) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGIO, &ignore, &m_previous);
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd >= 0 && ::fcntl(m_fd, F_SETLEASE, F_WRLCK) != 0) m_error = errno;
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    if (m_fd >= 0) {
      (void)::fcntl(m_fd, F_SETLEASE, F_UNLCK);
      ::close(m_fd);
    }
    ::sigaction(SIGIO, &m_previous, nullptr);
  }
  // Why no lease could be taken, or empty when it is held.
  std::string why_not() const {
    if (m_fd < 0) return "cannot open the file";
    return m_error == 0 ? "" : std::strerror(m_error);
  }

 private:
  int m_fd = -1;
  int m_error = 0;
  struct sigaction m_previous {};
};

// The lease is held only around the run: the test's own reads of the
// export (run_checked's look at the inputs) would break it, and wait for
// that, too. So the checks of run_checked are made here, after the run.
TEST(LeasedExport, IsSkippedAsWouldBlockAndTheOthersAreConverted) {
  TempDir dir;
  const std::string held = "1001;3;2024;gehalten\n";
  write_file(dir.path() / "gehalten.txt", held);
  write_file(dir.path() / "frei.txt", "1002;3;2024;frei\n");
  RunResult result;
  {
    const Lease lease(dir.path() / "gehalten.txt");
    if (const std::string why = lease.why_not(); !why.empty()) {
      GTEST_SKIP() << "no lease on this file system: " << why;
    }
    result = run_sage(dir.path());
  }
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  const std::string log_file = read_file(dir.path() / "log.txt");
  EXPECT_EQ(result.out, log_file);
  const ExpectedLog expected{
      .files = {read_block("frei.txt", 1),
                unreadable_block("gehalten.txt",
                                 "Os { code: 11, kind: WouldBlock, message: \"Resource temporarily "
                                 "unavailable\" }")},
      .entries = 1,
      .groups = {group_line("1002", "3", "2024", 1)},
      .written = {written_block("Zusammenfassung_1002_3_2024.txt", 1)}};
  EXPECT_EQ(canonical(messages(log_file)), expected.messages());
  EXPECT_EQ(summaries(dir.path()),
            (std::map<std::string, std::string>{
                {"Zusammenfassung_1002_3_2024.txt", crlf_lines({"1002;3;2024;frei"})}}));
  EXPECT_EQ(read_file(dir.path() / "gehalten.txt"), held);
}

}  // namespace
}  // namespace test_support::e2e

#endif  // __linux__
