#include "run/content_digest.hpp"

#include <bit>
#include <cstring>

namespace converter::run {
namespace {

constexpr std::uint64_t WORD_FACTOR = 0x9E3779B97F4A7C15u;
constexpr std::uint64_t STATE_FACTOR = 0xBF58476D1CE4E5B9u;

// The final mix of a 64-bit state, so that every input bit reaches every
// output bit.
std::uint64_t avalanche(std::uint64_t value) {
  value ^= value >> 33;
  value *= 0xFF51AFD7ED558CCDu;
  value ^= value >> 33;
  value *= 0xC4CEB9FE1A85EC53u;
  value ^= value >> 33;
  return value;
}

}  // namespace

void ContentDigester::mix(std::uint64_t word) {
  m_state = std::rotl(m_state ^ (word * WORD_FACTOR), 31) * STATE_FACTOR;
}

// Eight bytes at a time: the writer digests every summary line it writes.
void ContentDigester::add(std::string_view bytes) {
  m_size += bytes.size();
  std::size_t at = 0;
  while (m_pending_bytes != 0 && at < bytes.size()) {
    m_pending |= std::uint64_t{static_cast<unsigned char>(bytes[at++])} << (8 * m_pending_bytes);
    if (++m_pending_bytes == 8) {
      mix(m_pending);
      m_pending = 0;
      m_pending_bytes = 0;
    }
  }
  for (; bytes.size() - at >= 8; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, 8);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    mix(word);
  }
  for (; at < bytes.size(); ++at) {
    m_pending |= std::uint64_t{static_cast<unsigned char>(bytes[at])} << (8 * m_pending_bytes++);
  }
}

ContentDigest ContentDigester::digest() const {
  std::uint64_t state = m_state;
  // The size tells how many of the pending word's bytes are real.
  state = std::rotl(state ^ (m_pending * WORD_FACTOR), 31) * STATE_FACTOR;
  return {.size = m_size, .hash = avalanche(state ^ m_size)};
}

}  // namespace converter::run
