// Reading a whole file into one text, shared by the platforms: only the call
// that reads one piece differs between them.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "io_error.hpp"
#include "platform/system.hpp"

namespace converter::platform {

// Reads until `read_some(buffer, size)` reports the end (0 bytes) or fails.
// `read_some` returns the bytes it read, or the system's error number, and
// cannot throw: it runs inside std::string::resize_and_overwrite, whose
// callback must not, so the I/O error is only built once that has returned.
// A file that keeps `expected_size` while it is read lands in one buffer of
// exactly that size (the input is held whole for the run, so no byte of
// slack), and one small read after it confirms the end; one that grew is read
// on in larger steps. The buffer is not zero-filled first, which would touch
// all input a second time: about 0.1 s (3%) less user time on the 1 GB
// benchmark file.
template <class ReadSome>
requires std::is_nothrow_invocable_r_v<std::expected<std::size_t, int>, ReadSome&, char*,
                                       std::size_t>
    std::expected<std::string, IoError> read_all(std::size_t expected_size, ReadSome read_some) {
  std::string content;
  std::size_t used = 0;
  std::optional<int> failure;
  bool at_end = false;
  // Fills the new room behind the bytes read so far.
  const auto fill = [&](char* buffer, std::size_t size) noexcept {
    while (used < size) {
      const std::expected<std::size_t, int> n = read_some(buffer + used, size - used);
      if (!n) failure = n.error();
      if (!n || *n == 0) {
        at_end = true;
        break;
      }
      used += *n;
    }
    return used;  // only the bytes read stay
  };
  std::size_t room = expected_size;
  while (!at_end) {
    content.resize_and_overwrite(room, fill);
    if (at_end) break;
    char probe[512];
    const std::expected<std::size_t, int> n = read_some(probe, sizeof probe);
    if (!n) failure = n.error();
    if (!n || *n == 0) break;
    room = content.size() * 2 + 4096;  // the file grew while it was read
    content.reserve(room);
    content.append(probe, *n);
    used = content.size();
  }
  if (failure) return std::unexpected(os_error(*failure));
  return content;
}

}  // namespace converter::platform
