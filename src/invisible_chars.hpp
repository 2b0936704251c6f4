// Characters that a name would not show. A key holding one would give a
// summary whose name looks like another client's, and a log line holding one
// raw could be split, reordered or blanked on the console: one set for the
// key check and for every text the log shows.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "text.hpp"

namespace converter::invisible_chars {

// What the log shows in place of each invisible character, and of each
// invalid UTF-8 sequence.
inline constexpr std::string_view SHOWN_INSTEAD = text::REPLACEMENT_CHARACTER_UTF8;

namespace detail {

struct Range {
  char32_t first;
  char32_t last;
};

// Made by scripts/gen_invisible_chars.py from the Unicode Character Database
// (see there for the properties), sorted, apart and not touching.
inline constexpr Range RANGES[] = {
#include "invisible_chars_table.inc"
};

constexpr bool in_table(char32_t c) {
  // The last range that begins at or before `c` is the only one that can hold it.
  const auto after = std::ranges::upper_bound(RANGES, c, {}, &Range::first);
  return after != std::begin(RANGES) && c <= std::prev(after)->last;
}

constexpr unsigned char utf8_lead(char32_t c) {
  if (c < 0x80) return static_cast<unsigned char>(c);
  if (c < 0x800) return static_cast<unsigned char>(0xC0 | (c >> 6));
  if (c < 0x10000) return static_cast<unsigned char>(0xE0 | (c >> 12));
  return static_cast<unsigned char>(0xF0 | (c >> 18));
}

inline constexpr std::array<bool, 256> LEADS = [] {
  std::array<bool, 256> leads{};
  for (const Range& range : RANGES) {
    for (char32_t c = range.first; c <= range.last; ++c) leads[utf8_lead(c)] = true;
  }
  return leads;
}();

// One bit per code point of the Basic Multilingual Plane, where nearly all
// text of an export lies, 8 KiB: the key check on keys full of three-byte
// symbols ("–", "„", "€") takes 69 us with it, 93 us with the search of
// RANGES alone (bench/micro/invisible_chars_bench.cpp).
inline constexpr std::array<std::uint64_t, 0x10000 / 64> BMP_BITS = [] {
  std::array<std::uint64_t, 0x10000 / 64> bits{};
  for (const Range& range : RANGES) {
    for (char32_t c = range.first; c <= range.last && c < 0x10000; ++c) {
      bits[c / 64] |= std::uint64_t{1} << (c % 64);
    }
  }
  return bits;
}();

}  // namespace detail

// True for every control character (Cc), format character (Cf), the line
// and paragraph separators (Zl, Zp), every default-ignorable code point
// (joiners, fillers, variation selectors, tags) and every noncharacter.
// The first plane, ASCII among it, is answered by one bit of the table's
// bitmap: names are mostly ASCII, and no second list says what they hold.
constexpr bool is_invisible(char32_t c) {
  if (c < 0x10000) return (detail::BMP_BITS[c / 64] >> (c % 64)) & 1;
  return detail::in_table(c);
}

// False when no invisible character begins with the byte `lead` in UTF-8:
// a text need not be decoded there to know that no such character starts
// at it. True for the ASCII controls themselves.
constexpr bool may_begin_invisible(unsigned char lead) {
  return detail::LEADS[lead];
}

static_assert(std::ranges::is_sorted(detail::RANGES, {}, &detail::Range::first));
static_assert(std::ranges::adjacent_find(detail::RANGES, [](const auto& a, const auto& b) {
                return b.first <= a.last + 1;
              }) == std::end(detail::RANGES));

}  // namespace converter::invisible_chars
