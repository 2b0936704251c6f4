// Fuzzes the UTF-8 check and the lossy conversion used for file names
// against a decoder that works from bit patterns and code point ranges, and
// names as the log shows them against the Unicode Character Database.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "display_name.hpp"
#include "reference.hpp"
#include "text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz_reference;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool valid = is_valid_utf8(bytes);
  check(converter::text::is_valid_utf8(bytes) == valid, "validity differs from the reference");

  const std::string converted = converter::text::utf8_lossy(bytes);
  check(is_valid_utf8(converted), "the lossy result is not valid UTF-8");
  check(converter::text::is_valid_utf8(converted), "the lossy result fails the own check");
  if (valid) check(converted == bytes, "valid input was changed");
  check(converted == lossy(bytes), "the lossy result differs from the reference decoder");
  // A file name reaches the log in two steps: the lossy conversion, then
  // the invisible characters replaced.
  check(converter::display_name(converted) == shown_name(bytes),
        "the name as the log shows it differs from the reference");
  return 0;
}
