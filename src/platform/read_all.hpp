// Reading a whole file into one text, shared by the platforms: only the call
// that reads one piece differs between them.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "io_error.hpp"

namespace converter::platform {

// Reads until `read_some(buffer, size)` reports the end (0 bytes) or fails.
// `read_some` returns the bytes it read, or the I/O error. The buffer is
// sized from `expected_size` plus one byte, so a file that does not change
// while it is read needs one allocation and the read that reports its end;
// it is not zero-filled first, which would touch all input a second time.
template <class ReadSome>
std::expected<std::string, IoError> read_all(std::size_t expected_size, ReadSome read_some) {
  std::string content;
  std::size_t room = expected_size + 1;
  std::size_t used = 0;
  bool at_end = false;
  std::optional<IoError> failure;
  const auto fill = [&](char* buffer, std::size_t size) {
    while (used < size) {
      std::expected<std::size_t, IoError> n = read_some(buffer + used, size - used);
      if (!n) failure = std::move(n.error());
      if (!n || *n == 0) {
        at_end = true;
        break;
      }
      used += *n;
    }
    return used;  // only the bytes read stay
  };
  while (!at_end) {
    content.resize_and_overwrite(room, fill);
    room = room * 2 + 4096;  // the file grew while it was read
  }
  if (failure) return std::unexpected(std::move(*failure));
  return content;
}

}  // namespace converter::platform
