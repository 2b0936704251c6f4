// A stream of a started program, read with overlapped reads so that a read
// that waits for bytes that will never come can be cancelled.
#include <chrono>

#include "support/child_start_win32.hpp"

namespace test_support {
namespace {

// Once the program has ended, a read that has bytes waiting in the pipe is
// given this long to take them; a guard against a stream that never
// completes, not a measure of anything.
constexpr std::chrono::seconds DRAIN_AT_MOST{10};

// True when `pipe` holds no byte that a read could take now.
bool holds_nothing(HANDLE pipe) {
  DWORD held = 0;
  return !::PeekNamedPipe(pipe, nullptr, 0, nullptr, &held, nullptr) || held == 0;
}

// Waits until the pending `read` completes, or until it cannot complete
// with anything that the program wrote: then it is cancelled. A program
// that has ended wrote all it will write, and what it wrote is in the pipe.
void await_read(HANDLE pipe, HANDLE process, OVERLAPPED& read) {
  const HANDLE either[] = {read.hEvent, process};
  // Of two signalled objects the first counts: a completed read wins.
  if (::WaitForMultipleObjects(2, either, FALSE, INFINITE) == WAIT_OBJECT_0) return;
  const auto give_up = std::chrono::steady_clock::now() + DRAIN_AT_MOST;
  while (::WaitForSingleObject(read.hEvent, 0) != WAIT_OBJECT_0) {
    if (holds_nothing(pipe) || std::chrono::steady_clock::now() > give_up) {
      // A read that completed meanwhile keeps its bytes.
      ::CancelIoEx(pipe, &read);
      return;
    }
    ::WaitForSingleObject(read.hEvent, 10);
  }
}

void append(StreamText& into, const char* bytes, DWORD size) {
  const std::lock_guard lock(into.mutex);
  into.text.append(bytes, size);
  into.changed.notify_all();
}

void read_to_end(HANDLE pipe, HANDLE process, StreamText& into) {
  const HANDLE completed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  char buffer[65536];
  while (completed != nullptr) {
    OVERLAPPED read{};
    read.hEvent = completed;
    if (!::ReadFile(pipe, buffer, sizeof buffer, nullptr, &read) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      break;  // the end of the pipe, or a broken one
    }
    await_read(pipe, process, read);
    DWORD n = 0;
    // A cancelled read fails here, and so does the end of the pipe.
    if (!::GetOverlappedResult(pipe, &read, &n, TRUE) || n == 0) break;
    append(into, buffer, n);
  }
  if (completed != nullptr) ::CloseHandle(completed);
  ::CloseHandle(pipe);
  const std::lock_guard lock(into.mutex);
  into.open = false;
  into.changed.notify_all();
}

}  // namespace

StreamReader::StreamReader(HANDLE pipe, HANDLE process, StreamText& into)
    : m_thread(read_to_end, pipe, process, std::ref(into)) {}

StreamReader::~StreamReader() {
  join();
}

void StreamReader::join() {
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace test_support
