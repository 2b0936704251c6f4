// Text helpers shared by the error values, the file walk and the parser:
// UTF-8 encoding, decoding and checking, lossy conversion of names and the quoted
// debug form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace converter::text {

// What takes the place of what cannot be shown as it is (an invalid UTF-8
// sequence, an unpaired UTF-16 surrogate, a character a name would not
// show): U+FFFD, and its UTF-8 form.
inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';
inline constexpr std::string_view REPLACEMENT_CHARACTER_UTF8 = "\xEF\xBF\xBD";
// U+2026, which ends a text shown shortened.
inline constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

// One UTF-8 sequence as read by decode_utf8.
struct Utf8Sequence {
  char32_t code_point;  // meaningful only when valid
  std::size_t length;   // bytes taken; for an invalid sequence its maximal subpart
  bool valid;
};

// Requires: c <= U+10FFFF. Appends the UTF-8 form of `c` to `out`, in the
// shortest sequence (1 to 4 bytes). A surrogate, which UTF-8 does not
// allow, takes the three bytes of its number: a caller that may meet one
// replaces it first.
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Requires: at < bytes.size(). Decodes the sequence that starts at `at`. An
// invalid one is as long as its maximal subpart (the Unicode rule), so that
// every converter that replaces it by U+FFFD replaces exactly the same bytes.
Utf8Sequence decode_utf8(std::string_view bytes, std::size_t at);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD; each maximal
// invalid subpart becomes one replacement character.
std::string utf8_lossy(std::string_view bytes);

// `value` between double quotes with backslash escapes for the quote, the
// backslash, tab, CR, LF and NUL, and \u{hex} for every other character
// that a name would not show (invisible_chars::is_invisible). Invalid UTF-8
// bytes are shown as \x escapes.
std::string debug_quoted(std::string_view value);

}  // namespace converter::text
