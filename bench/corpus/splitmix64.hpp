// A tiny pseudo-random generator with a fixed algorithm (splitmix64), so the
// benchmark corpus holds the same bytes on every machine and library.
#pragma once

#include <cstdint>
#include <string_view>

namespace bench {

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : m_state(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // Uniform in [low, high]; the tiny modulo bias does not matter here and
  // keeps the sequence independent of any library's distribution code.
  std::uint64_t between(std::uint64_t low, std::uint64_t high) {
    return low + next() % (high - low + 1);
  }

  // True with probability `percent` / 100.
  bool chance(unsigned percent) { return next() % 100 < percent; }

  template <std::size_t N>
  std::string_view pick(const std::string_view (&choices)[N]) {
    return choices[next() % N];
  }

 private:
  std::uint64_t m_state;
};

}  // namespace bench
