// The one set of characters that a name would not show, and the four places
// that ask it: the key check, names in log lines, rejected lines and the
// debug form. Each must answer for every character as the set does.
#include "invisible_chars.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "display_name.hpp"
#include "formats/sage_header.hpp"
#include "shown_line.hpp"
#include "text.hpp"

namespace converter::invisible_chars {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";

std::string utf8(char32_t c) {
  std::string out;
  text::append_utf8(out, c);
  return out;
}

bool is_surrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

struct Character {
  const char* name;
  char32_t code_point;
};

// Several of each kind, from the Unicode Character Database.
const std::vector<Character>& invisible_characters() {
  static const std::vector<Character> all = {
      // Controls (Cc)
      {"NUL", 0x0000},
      {"line feed", 0x000A},
      {"escape", 0x001B},
      {"DEL", 0x007F},
      {"next line", 0x0085},
      {"control sequence introducer", 0x009B},
      // Format characters (Cf)
      {"soft hyphen", 0x00AD},
      {"Arabic number sign", 0x0600},
      {"Arabic letter mark", 0x061C},
      {"Syriac abbreviation mark", 0x070F},
      {"Mongolian vowel separator", 0x180E},
      {"zero-width space", 0x200B},
      {"right-to-left mark", 0x200F},
      {"left-to-right embedding", 0x202A},
      {"right-to-left override", 0x202E},
      {"word joiner", 0x2060},
      {"left-to-right isolate", 0x2066},
      {"pop directional isolate", 0x2069},
      {"nominal digit shapes", 0x206F},
      {"zero-width no-break space", 0xFEFF},
      {"interlinear annotation terminator", 0xFFFB},
      {"Kaithi number sign", 0x110BD},
      {"Egyptian hieroglyph joiner", 0x13430},
      {"shorthand format letter overlap", 0x1BCA0},
      {"musical symbol begin beam", 0x1D173},
      {"language tag", 0xE0001},
      {"tag latin capital letter A", 0xE0041},
      {"cancel tag", 0xE007F},
      // Line and paragraph separators (Zl, Zp)
      {"line separator", 0x2028},
      {"paragraph separator", 0x2029},
      // Default-ignorable code points of other kinds: marks, letters,
      // variation selectors and code points kept for more of them
      {"combining grapheme joiner", 0x034F},
      {"Hangul choseong filler", 0x115F},
      {"Hangul jungseong filler", 0x1160},
      {"Khmer vowel inherent aq", 0x17B4},
      {"Mongolian free variation selector one", 0x180B},
      {"Hangul filler", 0x3164},
      {"variation selector-1", 0xFE00},
      {"variation selector-16", 0xFE0F},
      {"halfwidth Hangul filler", 0xFFA0},
      {"variation selector-17", 0xE0100},
      {"variation selector-256", 0xE01EF},
      {"reserved beside the invisible operators", 0x2065},
      {"reserved before the interlinear annotations", 0xFFF0},
      {"reserved at the end of the tags' block", 0xE0FFF},
      // Noncharacters
      {"first of the Arabic block's noncharacters", 0xFDD0},
      {"last of the Arabic block's noncharacters", 0xFDEF},
      {"U+FFFE", 0xFFFE},
      {"U+FFFF", 0xFFFF},
      {"U+1FFFE", 0x1FFFE},
      {"U+10FFFF", 0x10FFFF},
  };
  return all;
}

// Printable characters, many of them beside invisible ones.
const std::vector<Character>& visible_characters() {
  static const std::vector<Character> all = {
      {"space", 0x0020},
      {"tilde", 0x007E},
      {"no-break space", 0x00A0},
      {"section sign", 0x00A7},
      {"not sign", 0x00AC},
      {"registered sign", 0x00AE},
      {"sharp s", 0x00DF},
      {"a with diaeresis", 0x00E4},
      {"combining double tilde", 0x0360},
      {"combining x below", 0x0353},
      {"Arabic-Indic digit one", 0x0661},
      {"Mongolian nirugu", 0x180A},
      {"Mongolian digit zero", 0x1810},
      {"en dash", 0x2013},
      {"low double quotation mark", 0x201E},
      {"hyphenation point", 0x2027},
      {"narrow no-break space", 0x202F},
      {"medium mathematical space", 0x205F},
      {"superscript zero", 0x2070},
      {"euro sign", 0x20AC},
      {"Hangul letter i", 0x3163},
      {"Hangul letter ssangnieun", 0x3165},
      {"last character before the noncharacters", 0xFDCF},
      {"Arabic ligature salla", 0xFDF0},
      {"presentation form for vertical comma", 0xFE10},
      {"object replacement character", 0xFFFC},
      {"replacement character", 0xFFFD},
      {"fullwidth digit one", 0xFF11},
      {"musical symbol combining flag-5", 0x1D172},
      {"musical symbol combining accent", 0x1D17B},
      {"grinning face", 0x1F600},
      {"private use, beside a noncharacter", 0x10FFFD},
  };
  return all;
}

// Every character at an end of one of the set's ranges and every character
// right beside one, with what the set says of it.
std::vector<std::pair<char32_t, bool>> range_ends_and_neighbours() {
  std::vector<std::pair<char32_t, bool>> found;
  for (const detail::Range& range : detail::RANGES) {
    found.emplace_back(range.first, true);
    found.emplace_back(range.last, true);
    if (range.first > 0 && !is_surrogate(range.first - 1))
      found.emplace_back(range.first - 1, false);
    if (range.last < 0x10FFFF && !is_surrogate(range.last + 1)) {
      found.emplace_back(range.last + 1, false);
    }
  }
  return found;
}

TEST(InvisibleChars, EachKindIsInvisibleAndTheirPrintableNeighboursAreNot) {
  for (const Character& c : invisible_characters()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(is_invisible(c.code_point));
  }
  for (const Character& c : visible_characters()) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(is_invisible(c.code_point));
  }
}

// The shortcuts (ASCII, the plane's bits, the lead bytes) against a plain
// look through the ranges, for every code point there is.
TEST(InvisibleChars, ShortcutsAnswerAsTheRangesForEveryCodePoint) {
  std::array<bool, 256> leads{};
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_surrogate(c)) continue;
    bool in_a_range = false;
    for (const detail::Range& range : detail::RANGES) {
      in_a_range = in_a_range || (range.first <= c && c <= range.last);
    }
    ASSERT_EQ(is_invisible(c), in_a_range) << std::hex << "U+" << static_cast<std::uint32_t>(c);
    if (in_a_range) leads[static_cast<unsigned char>(utf8(c)[0])] = true;
  }
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    EXPECT_EQ(may_begin_invisible(static_cast<unsigned char>(byte)), leads[byte]);
  }
}

// What the debug form makes of `c` between "a" and "b".
std::string debug_form(char32_t c, bool invisible) {
  switch (c) {
    case U'\0':
      return R"("a\0b")";
    case U'\t':
      return R"("a\tb")";
    case U'\n':
      return R"("a\nb")";
    case U'\r':
      return R"("a\rb")";
    default:
      break;
  }
  if (!invisible) return "\"a" + utf8(c) + "b\"";
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(c));
  return std::string("\"a\\u{") + hex + "}b\"";
}

// One set everywhere: a name, a rejected line, a key and the debug form
// treat each character alike, the log showing an invisible one as U+FFFD.
TEST(InvisibleChars, EveryPlaceThatAsksTreatsEachCharacterAlike) {
  std::vector<std::pair<char32_t, bool>> characters = range_ends_and_neighbours();
  for (const Character& c : invisible_characters()) characters.emplace_back(c.code_point, true);
  for (const Character& c : visible_characters()) characters.emplace_back(c.code_point, false);
  for (const auto& [c, invisible] : characters) {
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << static_cast<std::uint32_t>(c));
    const std::string character = utf8(c);
    const std::string shown = "a" + (invisible ? FFFD : character) + "b";
    EXPECT_EQ(display_name("a" + character + "b"), shown);
    EXPECT_EQ(shown_line("a" + character + "b").text, shown);
    EXPECT_EQ(text::debug_quoted("a" + character + "b"), debug_form(c, invisible));
    const std::string client = "10" + character + "01";
    EXPECT_EQ(formats::sage::key_is_safe_for_file_name({client, "3", "2024"}), !invisible);
  }
}

TEST(DisplayName, ReplacesEachInvisibleCharacterAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain ASCII", "Lohnjournal_1001_2024-03.txt", "Lohnjournal_1001_2024-03.txt"},
      {"empty", "", ""},
      {"German letters and symbols",
       "M\xC3\xBCller \xE2\x80\x93 Stra\xC3\x9F"
       "e \xE2\x82\xAC.txt",
       "M\xC3\xBCller \xE2\x80\x93 Stra\xC3\x9F"
       "e \xE2\x82\xAC.txt"},
      {"line separator",
       "a\xE2\x80\xA8"
       "b.txt",
       "a" + FFFD + "b.txt"},
      // A name that would show as "Lohnfdp.txt" read backwards.
      {"right-to-left override",
       "Lohn\xE2\x80\xAE"
       "fdp.txt",
       "Lohn" + FFFD + "fdp.txt"},
      {"isolates around a name", "\xE2\x81\xA6x\xE2\x81\xA9.txt", FFFD + "x" + FFFD + ".txt"},
      {"two in a row, each replaced",
       "a\xE2\x80\x8B\xE2\x80\x8B"
       "b",
       "a" + FFFD + FFFD + "b"},
      {"four-byte tag at the end", "x.txt\xF3\xA0\x81\x81", "x.txt" + FFFD},
      {"only invisible characters", "\xE3\x85\xA4\xC2\xAD", FFFD + FFFD},
      {"controls among them", "a\n\xE2\x80\xA9\x1B[31m", "a" + FFFD + FFFD + FFFD + "[31m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(display_name(c.text), c.shown);
  }
}

}  // namespace
}  // namespace converter::invisible_chars
