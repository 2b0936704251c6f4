// The test runner itself: whatever a run started ends with the run, so that
// no test leaves a tool running on after it, reparented to init.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <errno.h>
#include <signal.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/faults.hpp"
#include "support/run.hpp"

namespace test_support {
namespace {

TEST(Run, NothingARunStartedOutlivesIt) {
#ifdef _WIN32
  GTEST_SKIP() << "process groups are POSIX; on Windows run() ends the child it started";
#else
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    bool times_out;
  };
  std::vector<Case> cases = {
      {"a shell waiting for its child", {"sh", "-c", "sleep 1000 & wait"}, true},
      {"a child the shell left behind, its streams closed",
       {"sh", "-c", "sleep 1000 </dev/null >/dev/null 2>&1 &"},
       false},
  };
  // How a tool under strace runs: a grandchild, traced by the child.
  if (faults::strace_can_inject()) {
    cases.push_back(
        {"a program under strace", {"strace", "-f", "-o", "/dev/null", "sleep", "1000"}, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A second for what never ends; the usual time for the shell that ends at
    // once, however loaded the machine.
    const RunResult result = run(c.argv, std::filesystem::current_path(),
                                 c.times_out ? std::chrono::seconds(1) : std::chrono::seconds(60));
    EXPECT_EQ(result.timed_out, c.times_out);
    ASSERT_GT(result.process_group, 0);
    // The group is known to the system as long as one member, running or
    // not yet reaped, is left.
    const int signalled = ::kill(-static_cast<pid_t>(result.process_group), 0);
    const int error = errno;
    EXPECT_EQ(signalled, -1) << "a process of the run is still there";
    EXPECT_EQ(error, ESRCH);
  }
#endif
}

}  // namespace
}  // namespace test_support
