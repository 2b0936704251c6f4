// Splits a text into lines: a line ends at LF, and a CR directly before that
// LF belongs to the line end. A final line end adds no empty line; a CR not
// followed by LF is an ordinary character, also at the very end.
#pragma once

#include <cstring>
#include <optional>
#include <string_view>

namespace converter::formats {

class LineSplitter {
 public:
  explicit LineSplitter(std::string_view text) : m_rest(text) {}

  std::optional<std::string_view> next() {
    if (m_rest.empty()) return std::nullopt;
    const void* found = std::memchr(m_rest.data(), '\n', m_rest.size());
    if (found == nullptr) {
      const std::string_view last = m_rest;
      m_rest = {};
      return last;
    }
    const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - m_rest.data());
    std::string_view line = m_rest.substr(0, end);
    m_rest.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

 private:
  std::string_view m_rest;
};

}  // namespace converter::formats
