// Counting line feeds, shared by the text and byte-vector entry types.
#pragma once

#include <cstdint>
#include <cstring>

namespace converter::formats {

// One pass with memchr, which scans a machine word or more at a time.
inline std::uint32_t count_line_feeds(const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  const char* const end = at + size;
  std::uint32_t count = 0;
  while (at < end) {
    const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    if (found == nullptr) break;
    ++count;
    at = static_cast<const char*>(found) + 1;
  }
  return count;
}

}  // namespace converter::formats
