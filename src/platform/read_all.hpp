// Reading a whole file into one text, shared by the platforms: only the call
// that reads one piece differs between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "io_error.hpp"
#include "platform/system.hpp"

namespace converter::platform {

// Reads up to `size` bytes, or fewer when `read_some(buffer, room)` reports
// the end (0 bytes) first or fails: a file is read as it was when it was
// opened, and what was appended since stays for the next run. `read_some`
// returns the bytes it read, or the system's error number, and cannot
// throw: it runs inside std::string::resize_and_overwrite, whose callback
// must not, so the I/O error is only built once that has returned. The text
// lands in one buffer of exactly `size` bytes (the input is held whole for
// the run, so no byte of slack), which is not zero-filled first: that would
// touch all input a second time.
template <class ReadSome>
requires std::is_nothrow_invocable_r_v<std::expected<std::size_t, int>, ReadSome&, char*,
                                       std::size_t>
    std::expected<std::string, IoError> read_all(std::uint64_t size, ReadSome read_some) {
  if (size > std::string().max_size()) {
    return std::unexpected(
        IoError::simple(IoErrorKind::FileTooLarge, "too large to be read whole"));
  }
  std::string content;
  std::optional<int> failure;
  content.resize_and_overwrite(static_cast<std::size_t>(size),
                               [&](char* buffer, std::size_t room) noexcept {
                                 std::size_t used = 0;
                                 while (used < room) {
                                   const auto n = read_some(buffer + used, room - used);
                                   if (!n) failure = n.error();
                                   if (!n || *n == 0) break;
                                   used += *n;
                                 }
                                 return used;  // only the bytes read stay
                               });
  if (failure) return std::unexpected(os_error(*failure));
  return content;
}

}  // namespace converter::platform
