// The Sage group key and the header pattern: the hand-written containment
// test, and the parser's acceptance and keys, must answer exactly as a
// regular-expression search and a plain split at ";" would.
#include "formats/sage_header.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "formats/sage.hpp"
#include "shown_line.hpp"
#include "support/sage_groups.hpp"

namespace converter::formats::sage {
namespace {

bool regex_contains(const std::string& text) {
  static const std::regex pattern("[0-9]+;[0-9]{1,2};[0-9]{4};.*");
  return std::regex_search(text, pattern);
}

bool contains(const std::string& text) {
  return VALIDATE_HEADER_REGEX.is_contained_in(text);
}

using Key = std::array<std::string, 3>;

// The first three ";"-fields of `line`, split one character at a time.
Key first_three_fields(const std::string& line) {
  Key fields;
  std::size_t field = 0;
  for (char c : line) {
    if (c == ';' && ++field == 3) break;
    if (c != ';') fields[field] += c;
  }
  return fields;
}

// The UTF-8 forms of the invisible format characters, which a summary name
// would not show: U+00AD, U+200B to U+200F, U+202A to U+202E, U+2060 to
// U+2064, U+FEFF.
const std::vector<std::string>& invisible_format_characters() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> list = {"\xC2\xAD", "\xEF\xBB\xBF"};
    for (char last = '\x8B'; last <= '\x8F'; ++last) list.push_back(std::string("\xE2\x80") + last);
    for (char last = '\xAA'; last <= '\xAE'; ++last) list.push_back(std::string("\xE2\x80") + last);
    for (char last = '\xA0'; last <= '\xA4'; ++last) list.push_back(std::string("\xE2\x81") + last);
    return list;
  }();
  return all;
}

// The key's members as a summary name may hold them, checked character by
// character: no "/ \\ : * ? \" < > | _", no control character (below U+0020,
// DEL, C1 controls), no invisible format character, and a name of at most
// 255 bytes.
bool plainly_safe(const Key& key) {
  std::size_t name_bytes = std::string_view("Zusammenfassung___.txt").size();
  for (const std::string& member : key) {
    name_bytes += member.size();
    for (std::size_t i = 0; i < member.size(); ++i) {
      const auto c = static_cast<unsigned char>(member[i]);
      if (c < 0x20 || c == 0x7F ||
          std::string_view("/\\:*?\"<>|_").find(member[i]) != std::string_view::npos) {
        return false;
      }
      const auto next = i + 1 < member.size() ? static_cast<unsigned char>(member[i + 1]) : 0;
      if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return false;
      for (const std::string& invisible : invisible_format_characters()) {
        if (std::string_view(member).substr(i).starts_with(invisible)) return false;
      }
    }
  }
  return name_bytes <= 255;
}

using Groups = test_support::SageGroups;
using test_support::groups_of;

// The parser has a quick path for lines that open with the header and the
// general one for all others: both must answer as the regular expression
// does. A one-line text is accepted exactly when the pattern is contained
// and the key is safe, and its line is filed under its first three fields.
testing::AssertionResult parser_agrees(const std::string& line, bool contained) {
  if (line.empty()) return testing::AssertionSuccess();  // a text without lines
  Sage converter = Sage::create();
  const auto filed = converter.parse_contents(line);
  const Key key = first_three_fields(line);
  const bool accepted = contained && plainly_safe(key);
  if (filed.has_value() != accepted) {
    return testing::AssertionFailure()
           << (accepted ? "refused" : "accepted") << " \"" << line << '"';
  }
  if (!accepted) {
    const ShownLine shown = shown_line(line);
    if (filed.error().text() == shown.text &&
        filed.error().omitted_bytes() == shown.omitted_bytes) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "another line named for \"" << line << '"';
  }
  if (groups_of(converter) != Groups{{key, {line}}}) {
    return testing::AssertionFailure() << "filed under another key: \"" << line << '"';
  }
  return testing::AssertionSuccess();
}

// The accepted lines of an oracle table, read as one text: every line lands
// in the group of its own first three fields, also where it follows a line
// whose key begins the same way.
void expect_one_text_files_each_line_under_its_fields(const std::vector<std::string>& lines) {
  std::string text;
  Groups expected;
  for (const std::string& line : lines) {
    if (line.ends_with('\r')) continue;  // its CR would join the line end
    text += line + "\n";
    expected[first_three_fields(line)].push_back(line);
  }
  Sage converter = Sage::create();
  const auto filed = converter.parse_contents(text);
  ASSERT_TRUE(filed) << filed.error().debug();
  EXPECT_EQ(groups_of(converter), expected);
}

// Calls `visit` with every concatenation of up to `max_length` symbols.
template <class Visit>
void for_each_string(const std::vector<std::string>& symbols, int max_length, Visit visit) {
  std::string current;
  const auto extend = [&](auto& self, int left) -> void {
    visit(current);
    if (left == 0) return;
    for (const std::string& symbol : symbols) {
      const std::size_t size = current.size();
      current += symbol;
      self(self, left - 1);
      current.resize(size);
    }
  };
  extend(extend, max_length);
}

// Every short string, over alphabets that reach the pattern's bounds. Longer
// strings are left to the fuzz targets fuzz_header and fuzz_parse_contents
// (fuzz/), which check the same answers against plain references.
TEST(HeaderPattern, AgreesWithRegexSearchOnAllShortStrings) {
  // The minimal match is nine characters long, so the alphabet is kept small
  // enough to reach beyond that exhaustively.
  const std::vector<std::string> symbols = {"7", ";", "x"};
  int checked = 0;
  std::vector<std::string> accepted;
  for_each_string(symbols, 11, [&](const std::string& text) {
    if (HasFatalFailure()) return;  // one failing string is enough to show
    ++checked;
    const bool expected = regex_contains(text);
    ASSERT_EQ(contains(text), expected) << '"' << text << '"';
    ASSERT_TRUE(parser_agrees(text, expected));
    if (expected) accepted.push_back(text);
  });
  EXPECT_GT(checked, 250000);
  expect_one_text_files_each_line_under_its_fields(accepted);
}

TEST(HeaderPattern, AgreesWithRegexSearchOnAllStringsOverTheWholeAlphabet) {
  const std::vector<std::string> symbols = {"0", "9", ";", "a", "\xD9\xA1", "\r", " "};
  for_each_string(symbols, 6, [&](const std::string& text) {
    if (HasFatalFailure()) return;
    const bool expected = regex_contains(text);
    ASSERT_EQ(contains(text), expected) << '"' << text << '"';
    ASSERT_TRUE(parser_agrees(text, expected));
  });
}

TEST(HeaderPattern, EdgeCases) {
  struct Case {
    std::string line;
    bool passes;
  };
  const Case cases[] = {
      {"1001;3;2024;rest of the entry", true},
      {"1001;3;2024;", true},
      {"1001;3;2024", false},
      {"1001;123;2024;x", false},
      {"1001;3;24;x", false},
      {"1001;3;202;x", false},
      {"1001;3;;x", false},
      {"1001;3;2024x;1;2;2024;y", true},
      {"1001;123;2024;1;2;2024;y", true},
      {"1001;3;20245;x", false},
      {"1001;03;2024;x", true},
      {" 1001;3;2024;x", true},
      {"A;1;2;2024;x", true},
      {"x;1001;3;2024;y", true},
      {";3;2024;x", false},
      {"1001;;2024;x", false},
      {";3;2024;1;2;2024;x", true},
      {"1001;;2024;1;2;2024;x", true},
      {"\xD9\xA1;3;2024;x", false},
      {"1001;\xD9\xA1;2024;x", false},
      {"1001;3;202\xD9\xA1;x", false},
      {"", false},
      {";;;", false},
      {"1001;3;2024\r;", false},
      {"x1;12;0000;", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE('"' + c.line + '"');
    EXPECT_EQ(contains(c.line), c.passes);
    EXPECT_EQ(regex_contains(c.line), c.passes);
    EXPECT_TRUE(parser_agrees(c.line, c.passes));
  }
}

TEST(HeaderPattern, LongAdversarialLines) {
  const std::string digits(100000, '7');
  EXPECT_FALSE(contains(digits));
  EXPECT_TRUE(contains(digits + ";1;2024;"));
  EXPECT_FALSE(contains(digits + ";" + digits + ";" + digits + ";"));

  std::string ones;
  for (int i = 0; i < 50000; ++i) ones += "1;";
  EXPECT_FALSE(contains(ones));
  EXPECT_TRUE(contains(ones + "2024;"));

  std::string near_misses;
  for (int i = 0; i < 20000; ++i) near_misses += "9;99;99999;1;123;1234;";
  EXPECT_FALSE(contains(near_misses));
  EXPECT_TRUE(contains(near_misses + "12;1234;"));
}

TEST(EntryHeader, IsBuiltFromTheFirstThreeFieldsUnchanged) {
  struct Case {
    std::string line;
    EntryHeader key;
  };
  const Case cases[] = {
      {"1001;3;2024;rest of the entry", {"1001", "3", "2024"}},
      {"1001;3;2024;", {"1001", "3", "2024"}},
      {"1001;03;2024;x", {"1001", "03", "2024"}},
      {" 1001;3;2024;x", {" 1001", "3", "2024"}},
      {"01001;3 ;2024;x", {"01001", "3 ", "2024"}},
      {"A;1;2;2024;x", {"A", "1", "2"}},
      {"x;1001;3;2024;y", {"x", "1001", "3"}},
      {"a;;c;d;e", {"a", "", "c"}},
      {";;", {"", "", ""}},
      {"a;b;c", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(EntryHeader::from_view(header_fields(c.line)), c.key);
  }
}

TEST(EntryHeader, FewerThanThreeFieldsIsAProgrammingError) {
  EXPECT_THROW(header_fields("a;b"), std::logic_error);
  EXPECT_THROW(header_fields(""), std::logic_error);
}

TEST(EntryHeader, DisplayForm) {
  EXPECT_EQ((EntryHeader{"1001", "3", "2024"}.display()),
            "Mandantennummer: 1001; Monat: 3; Jahr: 2024");
  EXPECT_EQ((EntryHeader{" 01", "", "x"}.display()), "Mandantennummer:  01; Monat: ; Jahr: x");
}

TEST(EntryHeader, EqualityAndHashCoverAllThreeMembers) {
  const EntryHeader key{"1001", "3", "2024"};
  const EntryHeader same{"1001", "3", "2024"};
  EXPECT_EQ(key, same);
  EXPECT_EQ(EntryHeaderHash{}(key), EntryHeaderHash{}(same));
  EXPECT_EQ(EntryHeaderHash{}(key), EntryHeaderHash{}(key.view()));
  EXPECT_TRUE(EntryHeaderEqual{}(key, same.view()));

  const std::vector<EntryHeader> different = {{"1002", "3", "2024"}, {"1001", "03", "2024"},
                                              {"1001", "3", "2025"}, {" 1001", "3", "2024"},
                                              {"10013", "", "2024"}, {"1001", "32024", ""}};
  std::unordered_set<EntryHeader, EntryHeaderHash> all = {key};
  for (const EntryHeader& other : different) {
    SCOPED_TRACE(other.display());
    EXPECT_NE(key, other);
    EXPECT_FALSE(EntryHeaderEqual{}(key, other.view()));
    all.insert(other);
  }
  EXPECT_EQ(all.size(), different.size() + 1);
}

TEST(EntryHeader, KeySafetyForFileNames) {
  const std::string forbidden = "/\\:*?\"<>|_";
  std::vector<std::string> unsafe;
  for (char c : forbidden) unsafe.emplace_back(1, c);
  // Control characters: C0, DEL, and the C1 controls U+0080 to U+009F as
  // UTF-8 writes them (C2 80 to C2 9F).
  for (int c = 0; c < 0x20; ++c) unsafe.emplace_back(1, static_cast<char>(c));
  unsafe.emplace_back("\x7F");
  for (int c = 0x80; c <= 0x9F; ++c) unsafe.push_back(std::string("\xC2") + static_cast<char>(c));
  // Invisible format characters: a name would not show them either.
  for (const std::string& invisible : invisible_format_characters()) unsafe.push_back(invisible);
  for (const std::string& character : unsafe) {
    for (int member = 0; member < 3; ++member) {
      for (const char* where : {"start", "middle", "end"}) {
        std::string members[3] = {"1001", "3", "2024"};
        std::string& changed = members[member];
        const std::size_t at = where[0] == 's' ? 0 : where[0] == 'm' ? 1 : changed.size();
        changed.insert(at, character);
        SCOPED_TRACE(members[0] + ";" + members[1] + ";" + members[2]);
        EXPECT_FALSE(key_is_safe_for_file_name({members[0], members[1], members[2]}));
      }
    }
  }

  struct Case {
    const char* name;
    EntryHeaderView key;
    bool safe;
  };
  const Case cases[] = {
      {"plain", {"1001", "3", "2024"}, true},
      {"leading blank", {" 1001", "3", "2024"}, true},
      {"letters, dots and umlauts", {"A.b", "\xC3\xA4", "x-y"}, true},
      // Printable characters next to the C1 controls: the same lead byte
      // with a higher continuation, and the same continuations after
      // another lead ("\xC3\x84" is "Ä", "\xE2\x82\xAC" is "€").
      {"no-break space, section sign, y with diaeresis",
       {"\xC2\xA0", "\xC2\xA7", "\xC3\xBF"},
       true},
      {"continuation bytes of C1 controls after other leads",
       {"\xC3\x84", "\xE2\x82\xAC", "\xC4\x80\xC5\x9F"},
       true},
      {"tilde, the last character before DEL", {"~1001", "3~", "2024~"}, true},
      // The printable neighbours of the invisible format characters: "¬",
      // "®", hair space, hyphen, narrow no-break space, medium mathematical
      // space, superscript zero, U+FEFE and fullwidth "1".
      {"neighbours of the soft hyphen", {"\xC2\xAC", "\xC2\xAE", "1"}, true},
      {"neighbours of the zero-width and direction characters",
       {"\xE2\x80\x8A", "\xE2\x80\x90", "\xE2\x80\xAF"},
       true},
      {"neighbours of the invisible operators and the byte-order mark",
       {"\xE2\x81\x9F\xE2\x81\xB0", "\xEF\xBB\xBE", "\xEF\xBC\x91"},
       true},
      // Only whole characters count: a lead byte without its continuations
      // (as an unchecked text may hold) is not the character.
      {"cut-off sequences of invisible characters", {"\xE2\x80", "\xEF\xBB", "\xC2"}, true},
      {"empty members", {"", "", ""}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key_is_safe_for_file_name(c.key), c.safe);
  }
}

TEST(EntryHeader, SummaryFileNameMayHaveAtMost255Bytes) {
  // "Zusammenfassung" + three "_" + ".txt" leave 233 bytes for the members.
  const std::string longest(228, '1');
  const EntryHeaderView fits{longest, "3", "2024"};
  EXPECT_EQ(summary_file_name(fits, "txt").size(), 255u);
  EXPECT_TRUE(key_is_safe_for_file_name(fits));

  const std::string one_more(229, '1');
  const EntryHeaderView too_long{one_more, "3", "2024"};
  EXPECT_EQ(summary_file_name(too_long, "txt").size(), 256u);
  EXPECT_FALSE(key_is_safe_for_file_name(too_long));

  const std::string year(232, '2');
  EXPECT_FALSE(key_is_safe_for_file_name({"1", "3", year}));
}

TEST(EntryHeader, SummaryFileName) {
  EXPECT_EQ(summary_file_name({"1001", "3", "2024"}, "txt"), "Zusammenfassung_1001_3_2024.txt");
  EXPECT_EQ(summary_file_name({"1001", "03", "2024"}, "txt"), "Zusammenfassung_1001_03_2024.txt");
  EXPECT_EQ(summary_file_name({" 1001", "3", "2024"}, "csv"), "Zusammenfassung_ 1001_3_2024.csv");
}

}  // namespace
}  // namespace converter::formats::sage
