// Splits a text into lines: a line ends at LF, and a CR directly before that
// LF belongs to the line end. A final line end adds no empty line; a CR not
// followed by LF is an ordinary character, also at the very end.
#pragma once

#include <cstring>
#include <string_view>

namespace converter::formats {

// Requires: `rest` is not empty. Returns the first line of `rest` without
// its line end and removes both from `rest`.
inline std::string_view take_line(std::string_view& rest) {
  const void* found = std::memchr(rest.data(), '\n', rest.size());
  if (found == nullptr) {
    const std::string_view last = rest;
    rest = {};
    return last;
  }
  const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - rest.data());
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace converter::formats
