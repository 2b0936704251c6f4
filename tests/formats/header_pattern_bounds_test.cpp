// The header pattern looks at the text it is given and at nothing around
// it: a line is a view into the whole file, and the bytes before and after
// it belong to other lines.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "formats/sage_header.hpp"

namespace converter::formats::sage {
namespace {

TEST(HeaderPatternBounds, NothingBeforeOrAfterTheTextCompletesAHeader) {
  struct Case {
    const char* what;
    std::string buffer;
    std::size_t start;
    std::size_t length;
  };
  const Case cases[] = {
      {"a digit before the text's first \";\"", "1;3;2024;x", 1, 9},
      {"digits before the text's first \";\"", "1001;3;2024;", 4, 8},
      {"the year's \";\" after the text", "1001;3;2024;", 0, 11},
      {"the year's last digit after the text", "1001;3;2024;", 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string_view text = std::string_view(c.buffer).substr(c.start, c.length);
    EXPECT_FALSE(VALIDATE_HEADER_REGEX.is_contained_in(text)) << text;
    EXPECT_TRUE(VALIDATE_HEADER_REGEX.is_contained_in(c.buffer));
  }
}

}  // namespace
}  // namespace converter::formats::sage
