// Fuzzes take_line against a character-by-character split, taking lines
// until the text is used up, as the parser does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/lines.hpp"
#include "reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz_reference;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> expected = split_lines(text);

  std::string_view rest = text;
  std::size_t count = 0;
  while (!rest.empty()) {
    const char* const start = rest.data();
    const std::string_view line = converter::formats::take_line(rest);
    check(count < expected.size(), "more lines than the reference split");
    check(line == expected[count], "a line differs from the reference split");
    // Lines are views into the text, never copies; the rest is what follows.
    check(line.data() == start, "a line does not start where the rest did");
    check(rest.empty() || (rest.data() >= line.data() + line.size() &&
                           rest.data() + rest.size() == text.data() + text.size()),
          "the rest is not the end of the text after the line");
    ++count;
  }
  check(count == expected.size(), "fewer lines than the reference split");
  return 0;
}
