// Fuzzes the quoted debug form of a text: valid UTF-8 in quotes, no raw
// character that a name would not show, and a reference unescaper gives the
// input back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reference.hpp"
#include "text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz_reference;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string quoted = converter::text::debug_quoted(bytes);

  check(is_valid_utf8(quoted), "the debug form is not valid UTF-8");
  check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
        "the debug form is not in quotes");
  for (const Char& c : decode_all(quoted)) {
    check(!is_invisible(c.code_point), "the debug form holds a raw invisible character");
  }
  // Valid text needs no byte escape; invalid bytes come back through theirs.
  const ByteEscapes escapes = is_valid_utf8(bytes) ? ByteEscapes::refused : ByteEscapes::allowed;
  const std::optional<std::string> back = unescape(quoted, escapes);
  check(back.has_value(), "the debug form does not unescape");
  check(*back == bytes, "unescaping does not give the input back");
  return 0;
}
