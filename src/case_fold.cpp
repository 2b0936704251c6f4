#include "case_fold.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "text.hpp"

namespace converter::case_fold {
namespace {

// Every `stride`-th code point from `first` to `last` maps to itself plus
// `delta`; no code point between them maps at all, so runs never overlap.
struct Run {
  std::uint16_t first;
  std::uint16_t last;
  std::int32_t delta;
  std::uint16_t stride;
};

// Made by scripts/gen_case_fold.py from Python's Unicode database (see
// there for the rules), sorted by `first`.
constexpr Run RUNS[] = {
#include "case_fold_table.inc"
};

static_assert(std::ranges::is_sorted(RUNS, {}, &Run::first));

bool is_ascii(char c) {
  return static_cast<unsigned char>(c) < 0x80;
}

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Appends the fold of the sequence at `at` in `utf8` and returns its length.
std::size_t append_folded(std::string& out, std::string_view utf8, std::size_t at) {
  const char c = utf8[at];
  if (is_ascii(c)) {
    out += ascii_upper(c);
    return 1;
  }
  const text::Utf8Sequence sequence = text::decode_utf8(utf8, at);
  if (sequence.valid && sequence.code_point <= 0xFFFF) {
    text::append_utf8(out, upper(static_cast<char16_t>(sequence.code_point)));
  } else {
    out.append(utf8.substr(at, sequence.length));
  }
  return sequence.length;
}

}  // namespace

char16_t upper(char16_t unit) {
  // The last run that begins at or before `unit` is the only one that can
  // hold it.
  const auto after = std::ranges::upper_bound(RUNS, unit, {}, &Run::first);
  if (after == std::begin(RUNS)) return unit;
  const Run& run = *std::prev(after);
  if (unit > run.last || (unit - run.first) % run.stride != 0) return unit;
  return static_cast<char16_t>(unit + run.delta);
}

std::string fold(std::string_view utf8) {
  // Summary names are mostly ASCII: one copy and a tight loop then, the
  // table only for names that need it (each summary's name is folded as it
  // is planned, opened and written).
  if (std::ranges::all_of(utf8, is_ascii)) {
    std::string out(utf8);
    for (char& c : out) c = ascii_upper(c);
    return out;
  }
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) at += append_folded(out, utf8, at);
  return out;
}

bool starts_with_ignoring_case(std::string_view name, std::string_view prefix) {
  const std::string folded_prefix = fold(prefix);
  // Only as much of the name as can match: the walk asks this of every
  // entry, and most names differ in their first letters.
  std::string folded;
  for (std::size_t at = 0; at < name.size() && folded.size() < folded_prefix.size();) {
    at += append_folded(folded, name, at);
  }
  return folded.starts_with(folded_prefix);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return fold(a) == fold(b);
}

}  // namespace converter::case_fold
