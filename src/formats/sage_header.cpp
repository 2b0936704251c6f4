/*
 * Turns a line into its group key and a key into a summary's file name. For a line that the
 * caller's quick path does not take, the header scan must come first: a match proves the two ";"
 * without which splitting stops with an internal fault. The scan accepts a header anywhere, so the
 * first three fields may still be any text, which is why the name check follows.
 */
#include "formats/sage_header.hpp"

#include <cstring>
#include <functional>

#include "error.hpp"
#include "formats/file_name_safety.hpp"

namespace converter::formats::sage {
namespace {

// Depends on the order of its arguments, so equal values in different fields do not simply cancel
// out as under a plain XOR.
std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// A plain comparison: a 256-entry digit table gained no measurable time
// (bench/README.md).
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t digit_run(std::string_view text, std::size_t from) {
  std::size_t at = from;
  while (at < text.size() && is_digit(text[at])) ++at;
  return at - from;
}

}  // namespace

EntryHeaderView header_fields(std::string_view line) {
  const std::size_t first = line.find(';');
  // Without the npos test, first + 1 would wrap to 0 and search from the start again.
  const std::size_t second = first == std::string_view::npos ? first : line.find(';', first + 1);
  if (second == std::string_view::npos) {
    internal_fault("an entry header needs three fields");
  }
  const std::size_t third = line.find(';', second + 1);
  // Without a third ";" the last field runs to the end of the line.
  return {line.substr(0, first), line.substr(first + 1, second - first - 1),
          line.substr(second + 1, third == std::string_view::npos ? third : third - second - 1)};
}

EntryHeader EntryHeader::from_view(const EntryHeaderView& view) {
  return {std::string(view.mandantennummer), std::string(view.monat), std::string(view.jahr)};
}

std::string EntryHeader::display() const {
  return "Mandantennummer: " + mandantennummer + "; Monat: " + monat + "; Jahr: " + jahr;
}

std::size_t EntryHeaderHash::operator()(const EntryHeaderView& key) const {
  const std::hash<std::string_view> hash;
  return mix(mix(hash(key.mandantennummer), hash(key.monat)), hash(key.jahr));
}

bool HeaderPattern::is_contained_in(std::string_view text) const {
  // Every match is anchored at the ";" after the leading digits: it needs a
  // digit before it, then a field of one or two digits and one of exactly
  // four, each closed by ";". The look-ahead is at most eight characters, as
  // longer digit runs cannot fit the bounded fields.
  std::size_t at = 0;
  while (at < text.size()) {
    const void* found = std::memchr(text.data() + at, ';', text.size() - at);
    if (found == nullptr) return false;
    const auto semicolon = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    // Moved on before any check, so a failed candidate costs only its own ";": "1;2;3;2024;" fails
    // at the first and matches at the second.
    at = semicolon + 1;
    if (semicolon == 0 || !is_digit(text[semicolon - 1])) continue;
    // Cut to three characters, enough to tell a run that is too long from two digits.
    const std::size_t month_digits = digit_run(text.substr(0, std::min(text.size(), at + 3)), at);
    if (month_digits < 1 || month_digits > 2) continue;
    const std::size_t year_start = at + month_digits + 1;
    // In "7;12" the digits end the text: year_start is 5, past size 4, so the size test must
    // precede the read.
    if (year_start > text.size() || text[year_start - 1] != ';') continue;
    const std::size_t year_digits =
        digit_run(text.substr(0, std::min(text.size(), year_start + 5)), year_start);
    if (year_digits != 4) continue;
    if (year_start + 4 < text.size() && text[year_start + 4] == ';') return true;
  }
  return false;
}

bool key_is_safe_for_file_name(const EntryHeaderView& key) {
  // The 3 counts the underscores: 1001;3;2024 gives 15 + 3 + 4 + 1 + 4 + 4 = 31 bytes. Keep this
  // in step with summary_file_name.
  const std::size_t name_bytes = SUMMARY_PREFIX.size() + 3 + key.mandantennummer.size() +
                                 key.monat.size() + key.jahr.size() + std::strlen(".txt");
  return name_bytes <= MAX_FILE_NAME_BYTES && field_is_safe_for_file_name(key.mandantennummer) &&
         field_is_safe_for_file_name(key.monat) && field_is_safe_for_file_name(key.jahr);
}

std::string summary_file_name(const EntryHeaderView& key, std::string_view extension) {
  std::string name(SUMMARY_PREFIX);
  name += '_';
  name += key.mandantennummer;
  name += '_';
  name += key.monat;
  name += '_';
  name += key.jahr;
  name += '.';
  name += extension;
  return name;
}

}  // namespace converter::formats::sage
