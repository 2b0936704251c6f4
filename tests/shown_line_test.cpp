// A rejected line as the log shows it: cut after its first 1000 characters
// with the count of what is left out, control characters as U+FFFD.
#include "shown_line.hpp"

#include <gtest/gtest.h>

#include <string>

namespace converter {
namespace {

using namespace std::string_literals;

const std::string FFFD = "\xEF\xBF\xBD";
const std::string ELLIPSIS = "\xE2\x80\xA6";

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ShownLine, LongLinesAreCutAfterTheirThousandthCharacter) {
  struct Case {
    const char* name;
    std::string line;
    std::string text;
    std::uint64_t omitted_bytes;
  };
  const Case cases[] = {
      {"empty", "", "", 0},
      {"1000 characters are shown whole", std::string(1000, 'x'), std::string(1000, 'x'), 0},
      {"1001 characters", std::string(1001, 'x'), std::string(1000, 'x') + ELLIPSIS, 1},
      // Characters, not bytes: 1000 umlauts are 2000 bytes.
      {"1000 two-byte characters are shown whole", repeated("\xC3\xA4", 1000),
       repeated("\xC3\xA4", 1000), 0},
      {"cut after 1000 two-byte characters", repeated("\xC3\xA4", 1003),
       repeated("\xC3\xA4", 1000) + ELLIPSIS, 6},
      // The cut never falls inside a sequence: the 1000th character is the
      // four-byte one, the 1001st a three-byte one.
      {"four-byte character at the edge",
       std::string(999, '7') + "\xF0\x9F\x98\x80" + "\xE2\x82\xAC" + "tail",
       std::string(999, '7') + "\xF0\x9F\x98\x80" + ELLIPSIS, 7},
      {"2 MB line of zeros, as a crash leaves them", std::string(2'000'000, '\0'),
       repeated(FFFD, 1000) + ELLIPSIS, 1'999'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShownLine shown = shown_line(c.line);
    EXPECT_EQ(shown.text, c.text);
    EXPECT_EQ(shown.omitted_bytes, c.omitted_bytes);
  }
}

TEST(ShownLine, ControlCharactersAndInvalidBytesBecomeTheReplacementCharacter) {
  struct Case {
    const char* name;
    std::string line;
    std::string text;
  };
  const Case cases[] = {
      {"escape sequence that clears a console", "Kopf fehlt\x1B[2J\x1B[H",
       "Kopf fehlt" + FFFD + "[2J" + FFFD + "[H"},
      {"lone CR that would overwrite the stamp", "1001;3;24\rx", "1001;3;24" + FFFD + "x"},
      {"NUL, tab, unit separator, DEL",
       "a\0b\tc\x1F"
       "d\x7F"s,
       "a" + FFFD + "b" + FFFD + "c" + FFFD + "d" + FFFD},
      // U+0085 (next line) and U+009B (the C1 escape that starts a console
      // command), each one character.
      {"C1 controls", "x\xC2\x85y\xC2\x9Bz", "x" + FFFD + "y" + FFFD + "z"},
      // The invisible format characters go the same way; their printable
      // neighbours stay.
      {"soft hyphen, byte-order mark and zero-width space, printable neighbours stay",
       " ~\xC2\xA0\xC2\xA7\xC2\xAD\xEF\xBB\xBF\xE2\x80\x8B\xC3\xBC",
       " ~\xC2\xA0\xC2\xA7" + FFFD + FFFD + FFFD + "\xC3\xBC"},
      {"replacement character itself stays", FFFD, FFFD},
      // parse_contents takes any bytes; each maximal invalid part is one
      // character of the shown text.
      {"invalid UTF-8",
       "a\xFF\xE2\x82"
       "b",
       "a" + FFFD + FFFD + "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShownLine shown = shown_line(c.line);
    EXPECT_EQ(shown.text, c.text);
    EXPECT_EQ(shown.omitted_bytes, 0u);
  }
}

TEST(ShownLine, InvalidBytesCountAsOneCharacterEach) {
  const ShownLine shown = shown_line(std::string(1000, '\xFF') + "rest");
  EXPECT_EQ(shown.text, repeated(FFFD, 1000) + ELLIPSIS);
  EXPECT_EQ(shown.omitted_bytes, 4u);
}

TEST(ShownLine, NoteOfTheOmittedBytes) {
  EXPECT_EQ(omitted_bytes_note(0), "");
  EXPECT_EQ(omitted_bytes_note(1), " (1 more byte)");
  EXPECT_EQ(omitted_bytes_note(2), " (2 more bytes)");
  EXPECT_EQ(omitted_bytes_note(199'999'000), " (199999000 more bytes)");
}

}  // namespace
}  // namespace converter
