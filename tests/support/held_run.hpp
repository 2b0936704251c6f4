// A run of the tool that goes on by itself while the test watches its output:
// for tests in which two runs meet. Its standard output can be a pipe so
// small that the run stops at its next line once the test stops reading, and
// stays there, holding whatever it holds, until the test reads on. POSIX only.
#pragma once

#ifndef _WIN32

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "support/run.hpp"

namespace test_support {

class HeldRun {
 public:
  enum class Stream { out, err };

  // Starts the tool in `dir`, with empty standard input. With
  // `stdout_capacity` > 0 its standard output is a pipe of that many bytes
  // (rounded up to a page by the system).
  explicit HeldRun(const std::filesystem::path& dir, std::size_t stdout_capacity = 0);
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;
  // Kills the run if it has not been finished.
  ~HeldRun();

  // Reads `stream` (and only that) until `text` has appeared in it; false
  // when the run closed it or `timeout` passed before.
  bool await_text(Stream stream, std::string_view text, std::chrono::seconds timeout);

  // Reads both streams to their end and waits for the run's exit; kills it
  // after `timeout`. Everything read so far is part of the result.
  RunResult finish(std::chrono::seconds timeout = std::chrono::seconds(60));

 private:
  // Reads what `stream` has within `wait` milliseconds; false at its end.
  bool read_some(Stream stream, int wait);
  int& fd(Stream stream) { return stream == Stream::out ? m_out : m_err; }
  std::string& text(Stream stream) { return stream == Stream::out ? m_result.out : m_result.err; }

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  RunResult m_result;
};

}  // namespace test_support

#endif
