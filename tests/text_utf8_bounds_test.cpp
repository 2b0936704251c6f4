// The UTF-8 check at the bounds of every lead byte's range (the well-formed
// byte sequences of the Unicode Standard, table 3-7), each sequence alone,
// after a whole block of ASCII and before ASCII: the quick paths for ASCII
// and for two-byte sequences must never accept more, or less, than the rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text.hpp"

namespace converter::text {
namespace {

struct Sequence {
  const char* name;
  std::string bytes;
  bool valid;
};

const std::vector<Sequence> SEQUENCES = {
    {"lowest two-byte U+0080", "\xC2\x80", true},
    {"highest two-byte U+07FF", "\xDF\xBF", true},
    {"overlong two-byte lead C1", "\xC1\xBF", false},
    {"lowest E0 sequence U+0800", "\xE0\xA0\x80", true},
    {"Devanagari U+0915", "\xE0\xA4\x95", true},
    {"Thai U+0E01", "\xE0\xB8\x81", true},
    {"highest E0 sequence U+0FFF", "\xE0\xBF\xBF", true},
    {"overlong E0 9F BF (U+07FF)", "\xE0\x9F\xBF", false},
    {"overlong E0 80 80", "\xE0\x80\x80", false},
    {"E0 and one continuation before ASCII", "\xE0\xA0x", false},
    {"E0 and a low continuation before ASCII", "\xE0\x80x", false},
    {"lowest E1 sequence U+1000", "\xE1\x80\x80", true},
    {"highest EC sequence U+CFFF", "\xEC\xBF\xBF", true},
    {"lowest ED sequence U+D000", "\xED\x80\x80", true},
    {"highest ED sequence U+D7FF", "\xED\x9F\xBF", true},
    {"surrogate U+D800", "\xED\xA0\x80", false},
    {"highest three-byte U+FFFF", "\xEF\xBF\xBF", true},
    {"lowest F0 sequence U+10000", "\xF0\x90\x80\x80", true},
    {"overlong F0 8F BF BF", "\xF0\x8F\xBF\xBF", false},
    {"highest F0 sequence U+3FFFF", "\xF0\xBF\xBF\xBF", true},
    {"lowest F1 sequence U+40000", "\xF1\x80\x80\x80", true},
    {"highest F3 sequence U+FFFFF", "\xF3\xBF\xBF\xBF", true},
    {"lowest F4 sequence U+100000", "\xF4\x80\x80\x80", true},
    {"highest code point U+10FFFF", "\xF4\x8F\xBF\xBF", true},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    {"lead F5", "\xF5\x80\x80\x80", false},
};

TEST(Utf8Bounds, EachLeadRangeIsCheckedAtItsBoundsWhereverItStands) {
  for (const Sequence& s : SEQUENCES) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(is_valid_utf8(s.bytes), s.valid);
    EXPECT_EQ(is_valid_utf8("1001;3;2" + s.bytes), s.valid);
    EXPECT_EQ(is_valid_utf8(s.bytes + ";2024;"), s.valid);
    EXPECT_EQ(is_valid_utf8("1001;3;2" + s.bytes + ";2024;"), s.valid);
  }
}

// The check takes ASCII eight bytes at a time and two-byte sequences in a
// step of their own: each sequence at every place of a longer text, across
// the bounds of those eight bytes too and beside umlauts, is judged as it
// is alone; so is a two-byte lead or a continuation astray.
TEST(Utf8Bounds, EachSequenceIsCheckedAtEveryPlaceOfALongerText) {
  std::vector<Sequence> sequences = SEQUENCES;
  sequences.push_back({"umlaut ä", "\xC3\xA4", true});
  sequences.push_back({"two-byte lead before ASCII", "\xC3x", false});
  sequences.push_back({"two-byte lead at the end", "\xC3", false});
  sequences.push_back({"continuation alone", "\xA4", false});
  sequences.push_back({"umlaut and a continuation more", "\xC3\xA4\xA4", false});
  sequences.push_back({"two leads", "\xC3\xC3\xA4", false});
  for (const Sequence& s : sequences) {
    for (std::size_t place = 0; place < 40; ++place) {
      SCOPED_TRACE(std::string(s.name) + " after " + std::to_string(place) + " bytes");
      for (const std::string& before :
           {std::string(place, 'a'), "\xC3\xA4" + std::string(place, 'b')}) {
        for (const std::string& after : {std::string(), std::string(37, 'c'),
                                         "\xC3\xBC" + std::string(20, 'd') + "\xC3\x9F"}) {
          EXPECT_EQ(is_valid_utf8(before + s.bytes + after), s.valid);
        }
      }
    }
  }
}

// The lossy form keeps each valid sequence as it is.
TEST(Utf8Bounds, LossyFormKeepsEveryValidSequence) {
  for (const Sequence& s : SEQUENCES) {
    if (!s.valid) continue;
    SCOPED_TRACE(s.name);
    EXPECT_EQ(utf8_lossy("x" + s.bytes + "y"), "x" + s.bytes + "y");
  }
}

}  // namespace
}  // namespace converter::text
