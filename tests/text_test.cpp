// UTF-8 checking, lossy conversion of names and the quoted debug form of texts.
#include "text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace converter::text {
namespace {

using namespace std::string_literals;

// The UTF-8 bytes of U+FFFD, the replacement character. As a std::string it can be joined to
// literals with + in the expected values.
const std::string FFFD = "\xEF\xBF\xBD";

// Many rows sit in pairs on both sides of a limit: ED 9F BF is U+D7FF and passes, while ED A0 80
// would be U+D800, a surrogate, and fails. Likewise F4 8F BF BF is U+10FFFF, and F4 90 80 80 is
// the next value up.
TEST(Utf8, ValidityFollowsTheWellFormedRules) {
  struct Case {
    const char* name;
    // A std::string keeps its length, so a zero byte can be part of the text. Such rows need the s
    // suffix, because a plain literal would end at the first NUL.
    std::string bytes;
    bool valid;
  };
  // Some literals are split because a hex escape takes every hex digit that follows: written in
  // one piece, \xDC before "bertrag" would swallow the b and the e.
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "abc;123", true},
      {"NUL is ASCII", "a\0b"s, true},
      {"two bytes", "\xC3\xA4", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"byte-order mark", "\xEF\xBB\xBF", true},
      {"last before surrogates U+D7FF", "\xED\x9F\xBF", true},
      {"first after surrogates U+E000", "\xEE\x80\x80", true},
      {"highest code point U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead byte F5", "\xF5\x80\x80\x80", false},
      {"lead byte FF", "\xFF", false},
      {"overlong NUL", "\xC0\x80", false},
      {"overlong C1", "\xC1\xBF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"lone continuation byte", "\x80", false},
      {"truncated two bytes", "\xC3", false},
      {"truncated three bytes", "\xE2\x82", false},
      {"truncated four bytes", "\xF0\x9F\x98", false},
      {"truncated then ASCII", "\xE2\x82x", false},
      {"invalid byte after a long ASCII run", "0123456789abcdefghij\xFFxyz", false},
      {"valid after a long ASCII run", "0123456789abcdefghij\xC3\xB6xyz", true},
      // A lead byte of a two-byte sequence needs its continuation byte. In
      // Windows-1252, the other encoding exports come in, umlauts and "ß" are
      // single bytes that are such lead bytes.
      {"Windows-1252 \"\xC3\x9C\" before ASCII",
       "1001;3;2024;\xDC"
       "bertrag",
       false},
      {"Windows-1252 \"\xC3\x9F\" between ASCII",
       "Stra\xDF"
       "e",
       false},
      {"lowest two-byte lead before ASCII",
       "\xC2"
       "A",
       false},
      {"two-byte lead before another lead", "\xC3\xC3\xA4", false},
      {"two-byte lead before a three-byte sequence", "\xC3\xE2\x82\xAC", false},
      {"two-byte lead before NUL", "\xC3\0"s, false},
      {"two-byte lead at the end after ASCII", "0123456789abcdef\xC3", false},
  };
  for (const Case& c : cases) {
    // The trace names the row in a failure message, and EXPECT lets the remaining rows run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

// The check and the lossy conversion skip ASCII eight bytes at a time: a
// byte that is not ASCII must be found at every place of such a block, in
// the first, a middle and the last block, and in the bytes after the last
// whole block.
TEST(Utf8, NonAsciiIsFoundAtEveryPlaceOfAnEightByteBlock) {
  // One block, two blocks, two blocks with a tail of five bytes, and three blocks.
  for (const std::size_t size :
       {std::size_t{8}, std::size_t{16}, std::size_t{21}, std::size_t{24}}) {
    for (std::size_t at = 0; at < size; ++at) {
      SCOPED_TRACE("byte " + std::to_string(at) + " of " + std::to_string(size));
      // The source text has 27 characters, so even the largest size, 24, gets its full length.
      const std::string ascii = std::string("0123456789;abcdefghijklmnop").substr(0, size);
      std::string bad = ascii;
      // FF occurs nowhere in UTF-8, so exactly one replacement is expected and the neighbours on
      // both sides must survive. At the last place the second substr is empty, which is allowed
      // because its start equals the size.
      bad[at] = '\xFF';
      EXPECT_FALSE(is_valid_utf8(bad));
      EXPECT_EQ(utf8_lossy(bad), ascii.substr(0, at) + FFFD + ascii.substr(at + 1));
      std::string windows_1252 = ascii;
      // Unlike FF, DC is a legal lead byte. It is wrong here only because ASCII or the end of the
      // text follows where a continuation byte is due.
      windows_1252[at] = '\xDC';
      EXPECT_FALSE(is_valid_utf8(windows_1252));
      // The two-byte character takes the place of two ASCII bytes, so it cannot start at the last
      // one. With at = 7 its lead byte ends the first block and its continuation byte opens the
      // second.
      if (at + 1 < size) {
        std::string umlaut = ascii;
        umlaut.replace(at, 2, "\xC3\xA4");
        EXPECT_TRUE(is_valid_utf8(umlaut));
        EXPECT_EQ(utf8_lossy(umlaut), umlaut);
        std::string euro = ascii;
        // Three bytes replace one, so the text grows by two and the ASCII after it shifts against
        // the block borders. With at = 6 the character covers bytes 6 to 8 and crosses a border.
        euro.replace(at, 1, "\xE2\x82\xAC");
        EXPECT_TRUE(is_valid_utf8(euro));
      }
    }
  }
}

// A sequence that starts well and breaks off gives one replacement for all its bytes, and the byte
// that broke it is looked at afresh. A byte that cannot continue the sequence stands alone: after
// E0 the next byte must be A0 to BF, so E0 80 AF gives three replacements.
TEST(Utf8, LossyGivesOneReplacementPerMaximalInvalidSubpart) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // The table 3-8 row splits as 61, F1 80 80, E1 80, C2, 62, 80, 63, 80, BF, 64: three broken
  // sequences in a row, then stray continuation bytes between letters.
  const Case cases[] = {
      {"valid text unchanged", "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z",
       "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z"},
      {"empty", "", ""},
      {"single bad byte",
       "a\xFF"
       "b",
       "a" + FFFD + "b"},
      {"overlong NUL: two subparts", "\xC0\x80", FFFD + FFFD},
      {"overlong three bytes: three subparts", "\xE0\x80\xAF", FFFD + FFFD + FFFD},
      {"surrogate: three subparts", "\xED\xA0\x80", FFFD + FFFD + FFFD},
      {"above U+10FFFF: four subparts", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
      {"truncated four bytes at the end: one", "x\xF0\x9F\x98", "x" + FFFD},
      {"truncated three bytes before ASCII: one", "\xE2\x82x", FFFD + "x"},
      {"truncated sequence before a valid one", "\xE2\x82\xC3\xA4", FFFD + "\xC3\xA4"},
      {"Unicode table 3-8 example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + FFFD + FFFD + FFFD + "b" + FFFD + "c" + FFFD + FFFD + "d"},
      {"after a long ASCII run", "0123456789abcdef\x80", "0123456789abcdef" + FFFD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_lossy(c.bytes), c.expected);
  }
}

TEST(DebugQuoted, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    const char* name;
    std::string value;
    std::string expected;
  };
  // The expected values are raw strings, so their backslashes are real characters: the three
  // characters a, tab, b become six, counting the quotes and the two that spell the tab.
  const Case cases[] = {
      {"plain", "abc", R"("abc")"},
      {"empty", "", R"("")"},
      {"double quote", "a\"b", R"("a\"b")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"tab", "a\tb", R"("a\tb")"},
      {"carriage return", "a\rb", R"("a\rb")"},
      {"line feed", "a\nb", R"("a\nb")"},
      {"NUL", "a\0b"s, R"("a\0b")"},
      {"other control character, lower-case hex", "\x01\x1b\x1f", R"("\u{1}\u{1b}\u{1f}")"},
      {"DEL", "\x7f", R"("\u{7f}")"},
      {"C1 control", "\xC2\x85", R"("\u{85}")"},
      {"umlauts unchanged", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\x84",
       "\"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\x84\""},
      {"blank and punctuation unchanged", " ;#'{}", R"(" ;#'{}")"},
      {"line with CR LF", "say \"hi\"\r\n", R"("say \"hi\"\r\n")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(debug_quoted(c.value), c.expected);
  }
}

}  // namespace
}  // namespace converter::text
