// Runs a program to its end and captures what it printed, for the tests that
// drive the built executable.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct RunResult {
  int exit_status = -1;  // -1 when the program was killed or timed out
  bool timed_out = false;
  // POSIX: the process group the program and everything it started ran in;
  // none of them is left when run() returns. -1 on Windows.
  long process_group = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `argv` (argv[0] looked up on PATH unless it holds a "/") in `cwd`,
// with empty standard input. Kills it after `timeout`; on POSIX it also
// kills whatever the program started that is still running when it ends,
// times out or run() is left by an exception.
RunResult run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
              std::chrono::seconds timeout = std::chrono::seconds(60));

#ifdef _WIN32
// `program` (a build-machine path such as SAGE_EXE) as a path Windows opens:
// under wine a Unix path becomes its DOS name (Z:\...).
std::wstring program_path(const std::string& program);
#endif

// The tool under test, built beside the tests.
inline const char* sage_exe() {
  return SAGE_EXE;
}

// Runs the tool in `cwd`; `prefix` (e.g. setpriv or strace with its options)
// goes in front of it and `args` after it.
RunResult run_sage(const std::filesystem::path& cwd, const std::vector<std::string>& prefix = {},
                   const std::vector<std::string>& args = {});

}  // namespace test_support
