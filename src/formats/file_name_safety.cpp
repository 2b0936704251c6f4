#include "formats/file_name_safety.hpp"

#include <array>

#include "invisible_chars.hpp"
#include "text.hpp"

namespace converter::formats {
namespace {

// Characters that would leave the working directory, address an alternate
// stream, be refused by Windows, or make two keys share one file name ("_"
// joins the fields in the name).
constexpr std::string_view UNSAFE_IN_NAME = "/\\:*?\"<>|_";

// What a byte of a field is. An invisible character is decoded only where
// one can begin: at the ASCII controls (Unsafe outright) and at the lead
// bytes that invisible_chars::may_begin_invisible names; the lead of an
// umlaut or of "ß" (C3) is Safe. A table: 74% fewer instructions than
// comparisons and a search of UNSAFE_IN_NAME (callgrind, 20 MB taking the
// general path; bench/README.md).
enum class ByteKind : unsigned char { Safe, Unsafe, InvisibleLead };
constexpr std::array<ByteKind, 256> BYTE_KINDS = [] {
  std::array<ByteKind, 256> table{};
  for (std::size_t byte = 0; byte < table.size(); ++byte) {
    const auto lead = static_cast<unsigned char>(byte);
    if (!invisible_chars::may_begin_invisible(lead)) continue;
    table[byte] = lead < 0x80 ? ByteKind::Unsafe : ByteKind::InvisibleLead;
  }
  for (char c : UNSAFE_IN_NAME) table[static_cast<unsigned char>(c)] = ByteKind::Unsafe;
  return table;
}();

}  // namespace

bool field_is_safe_for_file_name(std::string_view field) {
  for (std::size_t at = 0; at < field.size(); ++at) {
    switch (BYTE_KINDS[static_cast<unsigned char>(field[at])]) {
      case ByteKind::Safe:
        break;
      case ByteKind::Unsafe:
        return false;
      case ByteKind::InvisibleLead: {
        // Most of what starts there is printable: "§", "°", "€", "„", "–".
        const text::Utf8Sequence sequence = text::decode_utf8(field, at);
        if (sequence.valid && invisible_chars::is_invisible(sequence.code_point)) return false;
        break;
      }
    }
  }
  return true;
}

}  // namespace converter::formats
