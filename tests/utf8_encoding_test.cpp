// The UTF-8 encoder that the case fold, the Windows names and messages and
// the tests share: the shortest form at every length boundary, and the
// decoder reading back every character there is.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text.hpp"

namespace converter::text {
namespace {

std::string encoded(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

TEST(Utf8Encoding, EachLengthBoundaryTakesItsShortestForm) {
  struct Case {
    char32_t c;
    std::string bytes;
  };
  const Case cases[] = {
      {U'\0', std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xFC, "\xC3\xBC"},  // ü
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},  // €
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << static_cast<std::uint32_t>(c.c));
    EXPECT_EQ(encoded(c.c), c.bytes);
  }
}

TEST(Utf8Encoding, TheDecoderReadsEveryCharacterBack) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string bytes = encoded(c);
    const Utf8Sequence read = decode_utf8(bytes, 0);
    ASSERT_TRUE(read.valid && read.code_point == c && read.length == bytes.size())
        << std::hex << "U+" << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace converter::text
