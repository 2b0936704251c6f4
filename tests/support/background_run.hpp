// A run of the tool in the background, for the tests of runs that meet: its
// standard output and error are pipes that the test reads when it chooses.
// On POSIX, a run whose output the test leaves unread waits in its next
// write once the pipe is full, holding meanwhile what it holds (the run's
// lock, which it takes before its first line). On Windows both streams are
// read as they come, and only what waiting for a text and finishing need is
// there.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

#include "support/run.hpp"

namespace test_support {

class BackgroundRun {
 public:
  struct Options {
    std::vector<std::string> prefix = {};  // goes in front of the tool, e.g. setpriv
#ifndef _WIN32
    // The bytes the standard output's pipe holds; 0 for the system's
    // default. The least is one page.
    int out_capacity = 0;
    bool err_closed = false;  // started with its standard error closed
#endif
  };

  // Starts the tool in `cwd`, with empty standard input.
  BackgroundRun(const std::filesystem::path& cwd, const Options& options);
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  // Kills a run that has not ended yet, and reaps it.
  ~BackgroundRun();

  // Reads both streams until the standard error holds `text` or has ended;
  // returns the standard error read so far.
  std::string err_until(std::string_view text);
  // True once the run has ended (it is reaped then).
  bool has_ended();
  // Reads both streams to their end and waits for the exit.
  RunResult finish();

#ifndef _WIN32
  pid_t pid() const {
    return m_pid;
  }
  // Reads the standard output byte by byte to the end of its first line (or
  // to its end), so that nothing beyond it makes room in the pipe.
  std::string first_line();
  // The standard output read so far, after reading what is there now
  // without waiting.
  std::string out_so_far();
#endif

 private:
  // How long any one wait of a test may take before the run counts as hung:
  // a guard against a test that never ends, not a measure of anything.
  static constexpr std::chrono::seconds HUNG_AFTER{120};

#ifdef _WIN32
  // The process and the threads that read its streams.
  struct Child;
  std::unique_ptr<Child> m_child;
#else
  // Reads what the streams hold, waiting at most `wait_ms` for the first
  // bytes (-1: until something comes); false once both have ended.
  bool pump(int wait_ms);

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  bool m_reaped = false;
  int m_status = -1;
  bool m_timed_out = false;
  std::string m_out_text;
  std::string m_err_text;
#endif
};

}  // namespace test_support
