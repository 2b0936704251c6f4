// Slow, plain reference versions of what the fuzz targets check the
// converter against. Each one follows the rule it stands for as literally as
// possible, with no shortcut that the real code takes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_reference {

// Stops the fuzzer with a readable reason; libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

enum class LineStartMarks { kept, dropped };

// Lines of `text`, one character at a time: LF ends a line, a CR right
// before that LF is dropped, and an unfinished last line counts only if it
// is not empty. With LineStartMarks::dropped, as the parser files an
// export's lines, a byte-order mark met where a line begins (the start of
// the text, or right after an LF; again and again) is dropped too, not kept
// in the line.
inline std::vector<std::string> split_lines(std::string_view text,
                                            LineStartMarks marks = LineStartMarks::kept) {
  constexpr std::string_view mark = "\xEF\xBB\xBF";
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (marks == LineStartMarks::dropped && current.empty() &&
        text.substr(i, mark.size()) == mark) {
      i += mark.size() - 1;
      continue;
    }
    const char c = text[i];
    if (c != '\n') {
      current += c;
      continue;
    }
    if (!current.empty() && current.back() == '\r') current.pop_back();
    lines.push_back(current);
    current.clear();
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

// Every ";"-separated field of `line`, empty ones included.
inline std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> fields(1);
  for (char c : line) {
    if (c == ';') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Does "[0-9]+;[0-9]{1,2};[0-9]{4};" match at `start`, trying every length
// of the leading digit run and of the month?
inline bool header_matches_at(std::string_view text, std::size_t start) {
  const auto digits = [&](std::size_t from, std::size_t count) {
    if (from + count > text.size()) return false;
    for (std::size_t i = from; i < from + count; ++i) {
      if (!is_digit(text[i])) return false;
    }
    return true;
  };
  const auto semicolon = [&](std::size_t at) { return at < text.size() && text[at] == ';'; };
  for (std::size_t number = 1; start + number <= text.size(); ++number) {
    if (!digits(start, number)) break;
    const std::size_t month = start + number + 1;
    if (!semicolon(month - 1)) continue;
    for (std::size_t month_digits = 1; month_digits <= 2; ++month_digits) {
      const std::size_t year = month + month_digits + 1;
      if (digits(month, month_digits) && semicolon(year - 1) && digits(year, 4) &&
          semicolon(year + 4)) {
        return true;
      }
    }
  }
  return false;
}

// The unanchored search: a match at any start position.
inline bool contains_header(std::string_view text) {
  for (std::size_t start = 0; start < text.size(); ++start) {
    if (header_matches_at(text, start)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// UTF-8, decoded from the bit patterns and the code point ranges alone.

struct Lead {
  int length;  // 0: not a lead byte
  std::uint32_t bits;
};

inline Lead lead_of(unsigned char b) {
  if (b < 0x80) return {1, b};
  if ((b & 0xE0) == 0xC0) return {2, b & 0x1Fu};
  if ((b & 0xF0) == 0xE0) return {3, b & 0x0Fu};
  if ((b & 0xF8) == 0xF0) return {4, b & 0x07u};
  return {0, 0};
}

// True when the first `k` bytes at `s[at]` can begin a well-formed character:
// some code point of the right length, not a surrogate, not above U+10FFFF,
// has exactly these bytes in front.
inline bool is_valid_prefix(std::string_view s, std::size_t at, int k) {
  const Lead lead = lead_of(static_cast<unsigned char>(s[at]));
  if (lead.length == 0 || k > lead.length) return false;
  std::uint32_t cp = lead.bits;
  for (int i = 1; i < k; ++i) {
    const auto b = static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  const int missing_bits = 6 * (lead.length - k);
  const std::uint32_t lo = cp << missing_bits;
  const std::uint32_t hi = lo | ((1u << missing_bits) - 1);
  static constexpr std::uint32_t min_for[] = {0, 0, 0x80, 0x800, 0x10000};
  static constexpr std::uint32_t max_for[] = {0, 0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
  const std::uint32_t a = std::max(lo, min_for[lead.length]);
  const std::uint32_t b = std::min(hi, max_for[lead.length]);
  if (a > b) return false;
  return !(a >= 0xD800 && b <= 0xDFFF);
}

struct Char {
  std::size_t length;  // bytes taken: the whole character, or its maximal invalid subpart
  std::uint32_t code_point;
  bool valid;
};

inline Char decode_at(std::string_view s, std::size_t at) {
  const Lead lead = lead_of(static_cast<unsigned char>(s[at]));
  int longest = 0;
  for (int k = 1; k <= 4 && at + static_cast<std::size_t>(k) <= s.size(); ++k) {
    if (is_valid_prefix(s, at, k)) longest = k;
  }
  if (longest == 0 || longest < lead.length) {
    return {static_cast<std::size_t>(std::max(longest, 1)), 0, false};
  }
  std::uint32_t cp = lead.bits;
  for (int i = 1; i < longest; ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]) & 0x3Fu);
  }
  return {static_cast<std::size_t>(longest), cp, true};
}

inline std::vector<Char> decode_all(std::string_view s) {
  std::vector<Char> chars;
  for (std::size_t at = 0; at < s.size(); at += chars.back().length) {
    chars.push_back(decode_at(s, at));
  }
  return chars;
}

inline bool is_valid_utf8(std::string_view s) {
  for (const Char& c : decode_all(s)) {
    if (!c.valid) return false;
  }
  return true;
}

inline std::string lossy(std::string_view s) {
  std::string out;
  std::size_t at = 0;
  for (const Char& c : decode_all(s)) {
    out += c.valid ? std::string(s.substr(at, c.length)) : std::string("\xEF\xBF\xBD");
    at += c.length;
  }
  return out;
}

inline std::string encode(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Characters that a name would not show, read from the Unicode Character
// Database as Debian's unicode-data installs it (QEL_UNICODE_DATA names
// another folder): the general category of each character from
// UnicodeData.txt (Cc, Cf, Zl, Zp), Default_Ignorable_Code_Point from
// DerivedCoreProperties.txt, and the noncharacters by their definition.

inline std::string unicode_data_file(const char* name) {
  const char* folder = std::getenv("QEL_UNICODE_DATA");
  return std::string(folder != nullptr ? folder : "/usr/share/unicode") + "/" + name;
}

// The lines of a file of the database; stops the fuzzer when it is missing.
inline std::vector<std::string> database_lines(const char* name) {
  const std::string path = unicode_data_file(name);
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot read %s (apt-get install unicode-data)\n", path.c_str());
    std::abort();
  }
  std::vector<std::string> lines(1);
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += static_cast<char>(c);
    }
  }
  std::fclose(file);
  return lines;
}

inline std::uint32_t hex_code_point(std::string_view digits) {
  std::uint32_t cp = 0;
  for (char c : digits) {
    const bool letter = c >= 'A' && c <= 'F';
    if (!is_digit(c) && !letter) break;
    cp = cp * 16 + static_cast<std::uint32_t>(letter ? c - 'A' + 10 : c - '0');
  }
  return cp;
}

inline std::vector<bool> read_invisible_set() {
  std::vector<bool> invisible(0x110000);
  // "0000;<control>;Cc;...": a code point, its name, its category. A range
  // is written as two lines, its name ending in ", First>" and ", Last>".
  std::uint32_t range_first = 0;
  for (const std::string& line : database_lines("UnicodeData.txt")) {
    const std::vector<std::string> fields = split_fields(line);
    if (fields.size() < 3) continue;
    const std::uint32_t cp = hex_code_point(fields[0]);
    if (fields[1].ends_with(", First>")) {
      range_first = cp;
      continue;
    }
    const std::uint32_t first = fields[1].ends_with(", Last>") ? range_first : cp;
    const std::string& category = fields[2];
    if (category == "Cc" || category == "Cf" || category == "Zl" || category == "Zp") {
      for (std::uint32_t c = first; c <= cp; ++c) invisible[c] = true;
    }
  }
  // "180B..180D    ; Default_Ignorable_Code_Point # Mn   [3] ..."
  for (const std::string& line : database_lines("DerivedCoreProperties.txt")) {
    const std::string_view data = std::string_view(line).substr(0, line.find('#'));
    if (data.find("; Default_Ignorable_Code_Point") == std::string_view::npos) continue;
    const std::size_t dots = data.find("..");
    const std::uint32_t first = hex_code_point(data);
    const std::uint32_t last =
        dots == std::string_view::npos ? first : hex_code_point(data.substr(dots + 2));
    for (std::uint32_t c = first; c <= last; ++c) invisible[c] = true;
  }
  for (std::uint32_t c = 0xFDD0; c <= 0xFDEF; ++c) invisible[c] = true;
  for (std::uint32_t plane = 0; plane <= 0x10; ++plane) {
    invisible[plane * 0x10000 + 0xFFFE] = true;
    invisible[plane * 0x10000 + 0xFFFF] = true;
  }
  return invisible;
}

inline bool is_invisible(std::uint32_t cp) {
  static const std::vector<bool> invisible = read_invisible_set();
  return cp < invisible.size() && invisible[cp];
}

// A key member may not hold any of these, which would leave the directory,
// be refused by Windows, or blur the "_" joins; nor a character that a name
// would not show. Bytes that are no whole character are none of these.
inline bool member_is_safe(std::string_view member) {
  constexpr std::string_view forbidden = "/\\:*?\"<>|_";
  for (const Char& c : decode_all(member)) {
    if (!c.valid) continue;
    const std::uint32_t cp = c.code_point;
    if (cp < 0x80 && forbidden.find(static_cast<char>(cp)) != std::string_view::npos) return false;
    if (is_invisible(cp)) return false;
  }
  return true;
}

// A rejected line as the log shows it: its first 1000 characters (a maximal
// invalid part counts as one), each invisible character or invalid part as
// U+FFFD, then "…" and the count of the bytes behind them when there is
// more.
struct Shown {
  std::string text;
  std::uint64_t omitted_bytes = 0;
};

inline Shown shown_line(std::string_view line) {
  const std::vector<Char> chars = decode_all(line);
  Shown shown;
  std::size_t at = 0;
  for (std::size_t i = 0; i < chars.size() && i < 1000; ++i) {
    const Char& c = chars[i];
    shown.text += c.valid && !is_invisible(c.code_point) ? std::string(line.substr(at, c.length))
                                                         : std::string("\xEF\xBF\xBD");
    at += c.length;
  }
  if (chars.size() > 1000) {
    shown.text += "\xE2\x80\xA6";
    shown.omitted_bytes = line.size() - at;
  }
  return shown;
}

// A file name as the log shows it: each invalid part and each invisible
// character as U+FFFD.
inline std::string shown_name(std::string_view name) {
  std::string out;
  std::size_t at = 0;
  for (const Char& c : decode_all(name)) {
    out += c.valid && !is_invisible(c.code_point) ? std::string(name.substr(at, c.length))
                                                  : std::string("\xEF\xBF\xBD");
    at += c.length;
  }
  return out;
}

enum class ByteEscapes { allowed, refused };

// Undoes the debug form: the text between the outer quotes, with \" \\ \t
// \r \n \0, \u{hex} for a code point and \xHH for a raw byte. Nullopt when
// the form is broken (a bare quote or backslash, an unknown escape, or a byte
// escape where they are refused).
inline std::optional<std::string> unescape(std::string_view quoted, ByteEscapes bytes) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == body.size()) return std::nullopt;
    switch (body[i]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case '0':
        out += '\0';
        break;
      case 'x': {
        if (bytes == ByteEscapes::refused) return std::nullopt;
        if (i + 2 >= body.size()) return std::nullopt;
        const int high = hex(body[i + 1]);
        const int low = hex(body[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      case 'u': {
        if (i + 1 >= body.size() || body[i + 1] != '{') return std::nullopt;
        std::uint32_t cp = 0;
        std::size_t j = i + 2;
        for (; j < body.size() && body[j] != '}'; ++j) {
          const int digit = hex(body[j]);
          if (digit < 0 || j - (i + 2) >= 6) return std::nullopt;
          cp = cp * 16 + static_cast<std::uint32_t>(digit);
        }
        if (j >= body.size() || j == i + 2 || cp > 0x10FFFF) return std::nullopt;
        out += encode(cp);
        i = j;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace fuzz_reference
