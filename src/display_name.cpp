#include "display_name.hpp"

#include <string_view>

namespace converter {

std::string display_name(std::string text) {
  constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // U+0080 to U+009F are C2 80 to C2 9F; every other byte of valid UTF-8
    // at or above 0x80 belongs to a printable sequence.
    const bool c1 =
        byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
    if (byte >= 0x20 && byte != 0x7F && !c1) continue;
    out.append(text, copied, at - copied);
    out.append(REPLACEMENT);
    if (c1) ++at;
    copied = at + 1;
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace converter
