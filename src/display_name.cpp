#include "display_name.hpp"

#include "invisible_chars.hpp"
#include "text.hpp"

namespace converter {

std::string display_name(std::string text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // Most bytes of a name, ASCII or not, can begin no invisible character:
    // only after the others is a sequence decoded.
    if (!invisible_chars::may_begin_invisible(byte)) {
      ++at;
      continue;
    }
    const text::Utf8Sequence sequence = text::decode_utf8(text, at);
    if (sequence.valid && !invisible_chars::is_invisible(sequence.code_point)) {
      at += sequence.length;
      continue;
    }
    out.append(text, copied, at - copied);
    out.append(invisible_chars::SHOWN_INSTEAD);
    at += sequence.length;
    copied = at;
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace converter
