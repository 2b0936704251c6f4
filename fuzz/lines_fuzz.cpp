// Fuzzes the line splitter against a character-by-character split.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/lines.hpp"
#include "reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz_reference;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> expected = split_lines(text);

  converter::formats::LineSplitter lines(text);
  std::size_t count = 0;
  while (const std::optional<std::string_view> line = lines.next()) {
    check(count < expected.size(), "more lines than the reference split");
    check(*line == expected[count], "a line differs from the reference split");
    // Lines are views into the text, never copies.
    check(line->data() >= text.data() && line->data() + line->size() <= text.data() + text.size(),
          "a line lies outside the text");
    ++count;
  }
  check(count == expected.size(), "fewer lines than the reference split");
  check(!lines.next(), "the splitter starts again after its end");
  return 0;
}
