// The Sage group key: the first three ";"-fields of an entry line (client
// number, month, year), and the header every entry line must contain.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace converter::formats::sage {

// The three leading fields of a line, viewed in place.
struct EntryHeaderView {
  std::string_view mandantennummer;
  std::string_view monat;
  std::string_view jahr;

  bool operator==(const EntryHeaderView&) const = default;
};

// Requires: `line` holds at least two ";". Fields are split at every ";",
// with no quoting; fields past the third are ignored.
EntryHeaderView header_fields(std::string_view line);

struct EntryHeader {
  std::string mandantennummer;
  std::string monat;
  std::string jahr;

  // Members are exact copies, nothing trimmed.
  static EntryHeader from_view(const EntryHeaderView& view);

  EntryHeaderView view() const { return {mandantennummer, monat, jahr}; }
  // "Mandantennummer: 1001; Monat: 3; Jahr: 2024"
  std::string display() const;

  bool operator==(const EntryHeader&) const = default;
};

// Hash and equality over all three members, usable with views for lookups
// that need no copy of the key.
struct EntryHeaderHash {
  using is_transparent = void;
  std::size_t operator()(const EntryHeaderView& key) const;
  std::size_t operator()(const EntryHeader& key) const { return (*this)(key.view()); }
};
struct EntryHeaderEqual {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return as_view(a) == as_view(b);
  }

 private:
  static EntryHeaderView as_view(const EntryHeader& key) { return key.view(); }
  static const EntryHeaderView& as_view(const EntryHeaderView& key) { return key; }
};

// The header pattern "[0-9]+;[0-9]{1,2};[0-9]{4};.*" that every entry line
// must contain. It holds no state: the one process-wide pattern below needs
// no building and is never changed.
struct HeaderPattern {
  // True when `text` contains, anywhere, ASCII digits, ";", one or two
  // digits, ";", four digits, ";". One forward scan with a bounded look at
  // each ";", so it runs in linear time on any line, however long or hostile.
  bool is_contained_in(std::string_view text) const;
};

inline constexpr HeaderPattern VALIDATE_HEADER_REGEX{};

// False when a key member is not safe in a file name
// (formats::field_is_safe_for_file_name), or when the summary's file name
// would be longer than MAX_FILE_NAME_BYTES.
bool key_is_safe_for_file_name(const EntryHeaderView& key);

// What every summary's name begins with.
inline constexpr std::string_view SUMMARY_PREFIX = "Zusammenfassung";

// "Zusammenfassung_<client>_<month>_<year>.<extension>"
std::string summary_file_name(const EntryHeaderView& key, std::string_view extension);

}  // namespace converter::formats::sage
