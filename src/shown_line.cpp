/*
 * Turns one input line into a bounded, printable excerpt by decoding it a character at a time, and
 * words the count of bytes left out.
 */
#include "shown_line.hpp"

#include "invisible_chars.hpp"
#include "text.hpp"

namespace converter {

ShownLine shown_line(std::string_view line) {
  ShownLine shown;
  std::size_t at = 0;
  for (std::size_t characters = 0; at < line.size() && characters < SHOWN_LINE_CHARACTERS;
       ++characters) {
    const text::Utf8Sequence sequence = text::decode_utf8(line, at);
    if (sequence.valid && !invisible_chars::is_invisible(sequence.code_point)) {
      shown.text.append(line.substr(at, sequence.length));
    } else {
      shown.text.append(invisible_chars::SHOWN_INSTEAD);
    }
    // At least 1 even for an invalid sequence, and never past the line's end, so the loop advances
    // and the subtraction below cannot wrap.
    at += sequence.length;
  }
  if (at < line.size()) {
    shown.text.append(text::ELLIPSIS);
    shown.omitted_bytes = line.size() - at;
  }
  return shown;
}

std::string omitted_bytes_note(std::uint64_t omitted_bytes) {
  if (omitted_bytes == 0) return {};
  return " (" + std::to_string(omitted_bytes) +
         (omitted_bytes == 1 ? " more byte)" : " more bytes)");
}

}  // namespace converter
