// Writing a whole text, shared by the platforms: only the call that writes
// one piece (write_some) differs between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <type_traits>

#include "io_error.hpp"
#include "platform/system.hpp"

namespace converter::platform {

// One write of the first bytes of `bytes` to `handle` (a descriptor on
// POSIX, a HANDLE on Windows): how many the system took, or its error
// number. The platform's one write call, for files and standard streams
// alike (fs_posix.cpp, fs_win32.cpp).
std::expected<std::size_t, int> write_some(std::intptr_t handle, std::string_view bytes);

// The failure of a write that took nothing or failed (`n`). Out of line, so
// that the loop below is inlined where it is used: half the instructions it
// adds to each summary line's write (callgrind, 20 MB; bench/README.md).
[[gnu::noinline]] inline std::expected<void, IoError> write_failure(
    std::expected<std::size_t, int> n) {
  if (!n) return std::unexpected(os_error(n.error()));
  return std::unexpected(IoError::simple(IoErrorKind::WriteZero, "failed to write whole buffer"));
}

// Hands all of `rest` to `write_piece(rest)`, which returns how many of its
// first units the system took, or the system's error number. A write that
// takes nothing fails with WriteZero: trying it again could loop for ever.
template <class Char, class WritePiece>
requires std::is_invocable_r_v<std::expected<std::size_t, int>, WritePiece&,
                               std::basic_string_view<Char>>
    std::expected<void, IoError> write_all(std::basic_string_view<Char> rest,
                                           WritePiece write_piece) {
  while (!rest.empty()) {
    const std::expected<std::size_t, int> n = write_piece(rest);
    if (!n || *n == 0) return write_failure(n);
    rest.remove_prefix(*n);
  }
  return {};
}

// All of `bytes` to `handle`, through the platform's write_some.
inline std::expected<void, IoError> write_all(std::intptr_t handle, std::string_view bytes) {
  return write_all(bytes, [handle](std::string_view rest) { return write_some(handle, rest); });
}

}  // namespace converter::platform
