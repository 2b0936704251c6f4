// UTF-16 <-> UTF-8 at the Windows seam. Windows names and messages are UTF-16
// and may hold unpaired surrogates, which become U+FFFD here; the tool's own
// texts are UTF-8 and become UTF-16 only for the console and the wide calls.
#pragma once

#include <string>
#include <string_view>

#include "text.hpp"

namespace converter::platform::utf16 {

inline void append_utf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<wchar_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<wchar_t>(0xD800 | (c >> 10));
    out += static_cast<wchar_t>(0xDC00 | (c & 0x3FF));
  }
}

// `wide` as UTF-8; every unpaired surrogate becomes U+FFFD.
inline std::string to_utf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char32_t unit = static_cast<char16_t>(wide[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
      const char32_t low = static_cast<char16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    text::append_utf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? text::REPLACEMENT_CHARACTER : unit);
  }
  return out;
}

// `utf8` as UTF-16; each maximal invalid UTF-8 subpart becomes one U+FFFD,
// as in the tool's own lossy texts.
inline std::wstring to_utf16(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    const text::Utf8Sequence sequence = text::decode_utf8(utf8, at);
    append_utf16(out, sequence.valid ? sequence.code_point : text::REPLACEMENT_CHARACTER);
    at += sequence.length;
  }
  return out;
}

}  // namespace converter::platform::utf16
