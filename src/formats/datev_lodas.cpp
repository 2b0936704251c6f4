/*
 * Passes a byte vector's buffer to count_line_feeds; for an empty vector, data() may be null.
 */
#include "formats/datev_lodas.hpp"

#include "formats/line_feeds.hpp"

namespace converter::formats {

std::uint32_t Entry<std::vector<std::uint8_t>>::count_entries(
    const std::vector<std::uint8_t>& bytes) {
  return count_line_feeds(bytes.data(), bytes.size());
}

}  // namespace converter::formats
