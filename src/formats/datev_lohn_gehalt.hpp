// DATEV Lohn und Gehalt: of this format the tool carries only its entry
// type, a text, whose counting the Sage format shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/line_feeds.hpp"
#include "formats/mod.hpp"

namespace converter::formats {

// A text holds one entry per line: each line feed ends one, and a last line
// without a line feed counts too.
template <>
struct Entry<std::string_view> {
  static std::uint32_t count_entries(std::string_view text) {
    std::uint32_t count = count_line_feeds(text.data(), text.size());
    if (!text.empty() && text.back() != '\n') ++count;
    return count;
  }
};

template <>
struct Entry<std::string> {
  static std::uint32_t count_entries(const std::string& text) {
    return Entry<std::string_view>::count_entries(text);
  }
};

}  // namespace converter::formats
