// Reading a whole file into one text, shared by the platforms: only the call
// that reads one piece differs between them.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "io_error.hpp"

namespace converter::platform {

// Reads until `read_some(buffer, size)` reports the end (0 bytes) or fails.
// `read_some` returns the bytes it read, or the I/O error. A file that keeps
// `expected_size` while it is read lands in one buffer of exactly that size
// (the input is held whole for the run, so no byte of slack), and one small
// read after it confirms the end; one that grew is read on in larger steps.
// The buffer is not zero-filled first, which would touch all input a second
// time: about 0.1 s (3%) less user time on the 1 GB benchmark file.
template <class ReadSome>
std::expected<std::string, IoError> read_all(std::size_t expected_size, ReadSome read_some) {
  std::string content;
  std::size_t used = 0;
  std::optional<IoError> failure;
  std::exception_ptr fault;  // thrown by read_some, passed on once the buffer is settled
  bool at_end = false;
  // Fills the new room behind the bytes read so far. It must not throw (the
  // string's rule for this callback), and read_some may, e.g. when building
  // its error: that is kept and rethrown after.
  const auto fill = [&](char* buffer, std::size_t size) noexcept {
    try {
      while (used < size) {
        std::expected<std::size_t, IoError> n = read_some(buffer + used, size - used);
        if (!n) failure.emplace(std::move(n.error()));
        if (!n || *n == 0) {
          at_end = true;
          break;
        }
        used += *n;
      }
    } catch (...) {
      fault = std::current_exception();
      at_end = true;
    }
    return used;  // only the bytes read stay
  };
  std::size_t room = expected_size;
  while (true) {
    content.resize_and_overwrite(room, fill);
    if (fault) std::rethrow_exception(fault);
    if (at_end) break;
    char probe[512];
    std::expected<std::size_t, IoError> n = read_some(probe, sizeof probe);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    room = content.size() * 2 + 4096;  // the file grew while it was read
    content.reserve(room);
    content.append(probe, *n);
    used = content.size();
  }
  if (failure) return std::unexpected(std::move(*failure));
  return content;
}

}  // namespace converter::platform
