// The Sage group key and the header pattern: the hand-written containment
// test must answer exactly as a regular-expression search would.
#include "formats/sage_header.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace converter::formats::sage {
namespace {

bool regex_contains(const std::string& text) {
  static const std::regex pattern("[0-9]+;[0-9]{1,2};[0-9]{4};.*");
  return std::regex_search(text, pattern);
}

bool contains(const std::string& text) {
  return VALIDATE_HEADER_REGEX->is_contained_in(text);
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

TEST(HeaderPattern, AgreesWithRegexSearchOnAllShortStrings) {
  // The minimal match is nine characters long, so the alphabet is kept small
  // enough to reach beyond that exhaustively.
  const std::vector<std::string> symbols = {"7", ";", "x"};
  int checked = 0;
  for_each_string(symbols, 11, [&](const std::string& text) {
    ++checked;
    ASSERT_EQ(contains(text), regex_contains(text)) << '"' << text << '"';
  });
  EXPECT_GT(checked, 250000);
}

TEST(HeaderPattern, AgreesWithRegexSearchOnAllStringsOverTheWholeAlphabet) {
  const std::vector<std::string> symbols = {"0", "9", ";", "a", "\xD9\xA1", "\r", " "};
  for_each_string(symbols, 6, [&](const std::string& text) {
    ASSERT_EQ(contains(text), regex_contains(text)) << '"' << text << '"';
  });
}

TEST(HeaderPattern, AgreesWithRegexSearchOnRandomLongerStrings) {
  // Fields of digit runs near the bounds of the pattern, joined mostly by
  // ";", with characters that look like digits or field ends but are neither.
  const std::vector<std::string> noise = {"A", "z", " ",        "\r",          "\t",
                                          ":", "-", "\xD9\xA1", "\xEF\xBC\x91"};
  std::mt19937 random(20240517);
  const auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  int matches = 0;
  for (int i = 0; i < 100000; ++i) {
    std::string text;
    for (int pieces = below(8); pieces > 0; --pieces) {
      const int kind = below(10);
      if (kind >= 6) text += noise[below(static_cast<int>(noise.size()))];
      if (kind != 6 && kind != 7) text += std::string(below(6), static_cast<char>('0' + below(10)));
      text += below(5) != 0 ? ";" : noise[below(static_cast<int>(noise.size()))];
    }
    const bool expected = regex_contains(text);
    matches += expected ? 1 : 0;
    ASSERT_EQ(contains(text), expected) << '"' << text << '"';
  }
  EXPECT_GT(matches, 1000);  // the generator does reach the interesting cases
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
      {"1001;3;20245;x", false},
      {"1001;03;2024;x", true},
      {" 1001;3;2024;x", true},
      {"A;1;2;2024;x", true},
      {"x;1001;3;2024;y", true},
      {";3;2024;x", false},
      {"1001;;2024;x", false},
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
    EXPECT_EQ(EntryHeader::from_line(c.line), c.key);
  }
}

TEST(EntryHeader, FewerThanThreeFieldsIsAProgrammingError) {
  EXPECT_THROW(EntryHeader::from_line("a;b"), std::logic_error);
  EXPECT_THROW(EntryHeader::from_line(""), std::logic_error);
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
  std::vector<char> unsafe(forbidden.begin(), forbidden.end());
  for (int c = 0; c < 0x20; ++c) unsafe.push_back(static_cast<char>(c));
  for (char c : unsafe) {
    for (int member = 0; member < 3; ++member) {
      SCOPED_TRACE("character " + std::to_string(static_cast<unsigned char>(c)) + " in member " +
                   std::to_string(member));
      std::string members[3] = {"1001", "3", "2024"};
      members[member].insert(1, 1, c);
      EXPECT_FALSE(key_is_safe_for_file_name({members[0], members[1], members[2]}));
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
      {"byte-order mark",
       {"\xEF\xBB\xBF"
        "1001",
        "3", "2024"},
       true},
      {"letters, dots and umlauts", {"A.b", "\xC3\xA4", "x-y"}, true},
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
