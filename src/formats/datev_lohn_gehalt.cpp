/*
 * Counts the entries of a text as its line feeds, plus one for an unterminated last line.
 */
#include "formats/datev_lohn_gehalt.hpp"

#include "formats/line_feeds.hpp"

namespace converter::formats {

std::uint32_t Entry<std::string_view>::count_entries(std::string_view text) {
  std::uint32_t count = count_line_feeds(text.data(), text.size());
  if (!text.empty() && text.back() != '\n') ++count;
  return count;
}

}  // namespace converter::formats
