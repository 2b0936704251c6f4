// The digest that tells what a summary was written to hold: the same for the
// same bytes however they are handed over, and another for other bytes.
#include "run/content_digest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace converter::run {
namespace {

ContentDigest digest_of(const std::vector<std::string_view>& pieces) {
  ContentDigester digester;
  for (std::string_view piece : pieces) digester.add(piece);
  return digester.digest();
}

// Written a line at a time, read back whole: one digest. The cuts fall
// inside and at the ends of the eight-byte words the digest takes.
TEST(ContentDigest, TheSameBytesCutAnyWayGiveOneDigest) {
  const std::string bytes = "1001;3;2024;Müller;1234,56\r\n1001;3;2024;Weiß;99,00\r\n";
  const ContentDigest whole = digest_of({bytes});
  EXPECT_EQ(whole.size, bytes.size());
  for (std::size_t first = 0; first <= bytes.size(); ++first) {
    for (std::size_t second = first; second <= bytes.size(); second += 5) {
      SCOPED_TRACE("cut at " + std::to_string(first) + " and " + std::to_string(second));
      const std::string_view view = bytes;
      EXPECT_EQ(digest_of({view.substr(0, first), view.substr(first, second - first),
                           view.substr(second)}),
                whole);
    }
  }
  std::vector<std::string_view> bytewise;
  for (std::size_t at = 0; at < bytes.size(); ++at)
    bytewise.push_back(std::string_view(bytes).substr(at, 1));
  EXPECT_EQ(digest_of(bytewise), whole);
  EXPECT_EQ(digest_of({}), digest_of({"", ""}));
}

// Each change a file that is not the summary shows: a key in another
// spelling, one byte, the order of two lines, zero bytes at the end.
TEST(ContentDigest, OtherBytesGiveAnotherDigest) {
  using namespace std::string_literals;
  const std::vector<std::string> contents = {
      "",
      std::string(1, '\0'),
      std::string(8, '\0'),
      std::string(9, '\0'),
      "σ;1;2024;x\r\n",
      "ς;1;2024;x\r\n",
      "Σ;1;2024;x\r\n",
      "abc;1;2024;1001;1;2024;x\r\n",
      "ABC;1;2024;1001;1;2024;x\r\n",
      "1001;3;2024;a\r\n1001;3;2024;b\r\n",
      "1001;3;2024;b\r\n1001;3;2024;a\r\n",
      "1001;3;2024;a\r\n1001;3;2024;c\r\n",
      "1001;3;2024;a\r\n1001;3;2024;b\r\n\0"s,
  };
  for (std::size_t a = 0; a < contents.size(); ++a) {
    for (std::size_t b = a + 1; b < contents.size(); ++b) {
      SCOPED_TRACE(testing::PrintToString(contents[a]) + " and " +
                   testing::PrintToString(contents[b]));
      EXPECT_NE(digest_of({contents[a]}), digest_of({contents[b]}));
    }
  }
}

}  // namespace
}  // namespace converter::run
