// Reading a whole file into one text, shared by the platforms: only the calls
// that read one piece and ask for the file's status differ between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "io_error.hpp"
#include "platform/content_stamp.hpp"
#include "platform/system.hpp"

namespace converter::platform {

// Reads up to `size` bytes, or fewer when `read_some(buffer, room)` reports
// the end (0 bytes) first: never past the size a file had at its open, so
// that one that keeps growing cannot fill memory (read_unchanged tells
// whether the text is still the file's). `read_some` returns the bytes it
// read, or the system's error number, which fails the whole read; a text
// that the memory the run may use cannot hold fails it as OutOfMemory
// (out_of_memory_reading_file). The text lands in one buffer of exactly
// `size` bytes: the input is held whole for the run, so no byte of slack.
// The buffer is not zero-filled first: the read writes every byte that the
// text keeps, and a fill would be one more pass over every input.
template <class ReadSome>
requires std::is_nothrow_invocable_r_v<std::expected<std::size_t, int>, ReadSome&, char*,
                                       std::size_t>
    std::expected<std::string, IoError> read_all(std::uint64_t size, ReadSome read_some) {
  if (size > std::string().max_size()) {
    return std::unexpected(
        IoError::simple(IoErrorKind::FileTooLarge, "too large to be read whole"));
  }
  std::string content;
  std::optional<int> failure;  // the system's error number of a failed read
  try {
    // The pieces are read inside, where the buffer is writable; what is
    // kept is what they filled, up to the end the file reported first. That
    // end is `size` itself: g++ 12 hands the reads the room it grew the
    // buffer to, which can be more.
    const auto wanted = static_cast<std::size_t>(size);
    content.resize_and_overwrite(wanted, [&](char* buffer, std::size_t) noexcept {
      std::size_t used = 0;
      while (used < wanted) {
        const std::expected<std::size_t, int> n = read_some(buffer + used, wanted - used);
        if (!n) {
          failure = n.error();
          return std::size_t{0};
        }
        if (*n == 0) break;
        used += *n;
      }
      return used;
    });
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory_reading_file());
  }
  if (failure) return std::unexpected(os_error(*failure));
  return content;
}

// The file's content as it was at the open, checked against what the system
// reports after the last read (`stamp_now`, one status query): a file that
// ended before the size it had at the open, or whose size or time of last
// change differs now, was changed by another program while it was read. Its
// text may then be cut inside a line or mix two versions, and what looks
// like a whole last line may be the start of one (`1001;3;2024;Meier;1` of
// `...;1234,56`): it is refused whole, as Interrupted, since the next run
// reads it whole.
template <class ReadSome, class StampNow>
requires std::is_invocable_r_v<std::expected<ContentStamp, IoError>, StampNow&>
    std::expected<std::string, IoError> read_unchanged(const ContentStamp& at_open,
                                                       ReadSome read_some, StampNow stamp_now) {
  std::expected<std::string, IoError> content = read_all(at_open.size, std::move(read_some));
  if (!content) return content;
  const std::expected<ContentStamp, IoError> now = stamp_now();
  if (!now) return std::unexpected(now.error());
  if (content->size() != at_open.size || *now != at_open) {
    return std::unexpected(
        IoError::simple(IoErrorKind::Interrupted, "the file changed while it was read"));
  }
  return content;
}

}  // namespace converter::platform
