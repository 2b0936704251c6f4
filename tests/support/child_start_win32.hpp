// The start and the end of a program for the tests on Windows, shared by
// run() and BackgroundRun: empty standard input, standard output and error
// on pipes, each read to its end on a thread of its own.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// A started program: its process, and the reading ends of the pipes of its
// standard output and error (opened for overlapped reads). The caller
// closes the process; a StreamReader closes a pipe.
struct StartedChild {
  HANDLE process = nullptr;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
};

// Starts `argv` (argv[0] looked up on PATH, as run() does) in `cwd`; the
// error is a line that says why it could not start. The program inherits
// its three standard handles and nothing else of this process.
std::expected<StartedChild, std::string> start_child(const std::vector<std::string>& argv,
                                                     const std::filesystem::path& cwd);

// Waits at most `timeout` for `process` to end and returns its exit status;
// nullopt when it had to be killed for running longer.
std::optional<int> exit_status_within(HANDLE process, std::chrono::milliseconds timeout);

// What one stream brought so far, as a StreamReader fills it.
struct StreamText {
  std::mutex mutex;                 // guards the two fields below
  std::condition_variable changed;  // notified at each new piece and at the end
  std::string text;
  bool open = true;  // false once the reader is done
};

// Reads one stream of a started program into a StreamText, as it comes, on
// a thread of its own. The stream ends at the end of the pipe, or once the
// program has ended and the pipe holds nothing more of what it wrote: other
// processes may hold the pipe's writing end for long after the program
// (under wine the console host of a program started without a window
// inherits it), and they write nothing into it. So the reader ends soon
// after the program does, and waiting for it is bounded by the program.
class StreamReader {
 public:
  // Takes `pipe` and closes it at the end; `process` and `into` must
  // outlive the reader.
  StreamReader(HANDLE pipe, HANDLE process, StreamText& into);
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
  ~StreamReader();

  // Waits for the end of the stream (see above).
  void join();

 private:
  std::thread m_thread;
};

}  // namespace test_support
