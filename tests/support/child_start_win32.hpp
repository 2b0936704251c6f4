// The start and the end of a program for the tests on Windows, shared by
// run() and BackgroundRun: empty standard input, standard output and error
// on pipes.
#pragma once

#include <windows.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// A started program: its process, and the reading ends of the pipes of its
// standard output and error. The caller closes all three.
struct StartedChild {
  HANDLE process = nullptr;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
};

// Starts `argv` (argv[0] looked up on PATH, as run() does) in `cwd`; the
// error is a line that says why it could not start.
std::expected<StartedChild, std::string> start_child(const std::vector<std::string>& argv,
                                                     const std::filesystem::path& cwd);

// Waits at most `timeout` for `process` to end and returns its exit status;
// nullopt when it had to be killed for running longer.
std::optional<int> exit_status_within(HANDLE process, std::chrono::milliseconds timeout);

}  // namespace test_support
