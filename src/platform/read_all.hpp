// Reading a whole file into one text, shared by the platforms: only the call
// that reads one piece differs between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "io_error.hpp"
#include "platform/system.hpp"

namespace converter::platform {

// Reads up to `size` bytes, or fewer when `read_some(buffer, room)` reports
// the end (0 bytes) first or fails: a file is read as it was when it was
// opened, and what was appended since stays for the next run. `read_some`
// returns the bytes it read, or the system's error number. The text lands
// in one buffer of exactly `size` bytes: the input is held whole for the
// run, so no byte of slack. (Filling it without zeroing it first gained
// nothing measurable: 7 alternating pairs on 200 MB on disk, user time
// 0.576 s against 0.588 s, wall 3.146 s against 3.140 s.)
template <class ReadSome>
requires std::is_invocable_r_v<std::expected<std::size_t, int>, ReadSome&, char*, std::size_t>
    std::expected<std::string, IoError> read_all(std::uint64_t size, ReadSome read_some) {
  if (size > std::string().max_size()) {
    return std::unexpected(
        IoError::simple(IoErrorKind::FileTooLarge, "too large to be read whole"));
  }
  std::string content(static_cast<std::size_t>(size), '\0');
  std::size_t used = 0;
  while (used < content.size()) {
    const std::expected<std::size_t, int> n =
        read_some(content.data() + used, content.size() - used);
    if (!n) return std::unexpected(os_error(n.error()));
    if (*n == 0) break;
    used += *n;
  }
  content.resize(used);
  return content;
}

}  // namespace converter::platform
