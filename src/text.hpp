// Text helpers shared by the error values, the file walk and the parser:
// UTF-8 checking, lossy conversion of names and the quoted debug form.
#pragma once

#include <string>
#include <string_view>

namespace converter::text {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD; each maximal
// invalid subpart becomes one replacement character.
std::string utf8_lossy(std::string_view bytes);

// `value` between double quotes with backslash escapes for the quote, the
// backslash, tab, CR, LF and NUL, and \u{hex} for other unprintable
// characters. Invalid UTF-8 bytes are shown as \x escapes.
std::string debug_quoted(std::string_view value);

}  // namespace converter::text
