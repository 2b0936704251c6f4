// The Sage parser: line splitting, validation before any change to the
// groups, and the log lines and errors of reading a real file.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/sage.hpp"
#include "platform/system.hpp"
#include "support/capture_sink.hpp"
#include "support/files.hpp"
#include "support/input_files.hpp"
#include "support/sage_groups.hpp"
#include "support/temp_dir.hpp"

namespace converter::formats::sage {
namespace {

using namespace std::string_literals;
using test_support::CapturedLog;
using test_support::open_input_file;
using test_support::TempDir;
using test_support::write_file;

using Snapshot = test_support::SageGroups;
using test_support::groups_of;

const Snapshot THREE_LINES = {
    {{"1001", "3", "2024"}, {"1001;3;2024;a", "1001;3;2024;b"}},
    {{"1002", "3", "2024"}, {"1002;3;2024;c"}},
};

TEST(SageParser, LineEndsDoNotChangeTheGroups) {
  const std::string variants[] = {
      "1001;3;2024;a\r\n1001;3;2024;b\r\n1002;3;2024;c",
      "1001;3;2024;a\r\n1001;3;2024;b\r\n1002;3;2024;c\r\n",
      "1001;3;2024;a\n1001;3;2024;b\n1002;3;2024;c",
      "1001;3;2024;a\n1001;3;2024;b\n1002;3;2024;c\n",
      "1001;3;2024;a\r\n1001;3;2024;b\n1002;3;2024;c\r\n",
  };
  for (const std::string& text : variants) {
    SCOPED_TRACE(text);
    Sage converter = Sage::create();
    const auto filed = converter.parse_contents(text);
    ASSERT_TRUE(filed);
    EXPECT_EQ(*filed, 3u);
    EXPECT_EQ(groups_of(converter), THREE_LINES);
  }
}

TEST(SageParser, StoresLinesExactly) {
  struct Case {
    const char* name;
    std::string text;
    Snapshot groups;
  };
  const Case cases[] = {
      {"zero bytes", "", {}},
      {"blanks kept, line end dropped",
       " 1001;3;2024; a \t\r\n",
       {{{" 1001", "3", "2024"}, {" 1001;3;2024; a \t"}}}},
      {"lone CR at the end of an unterminated last line",
       "1001;3;2024;a\n1001;3;2024;b\r",
       {{{"1001", "3", "2024"}, {"1001;3;2024;a", "1001;3;2024;b\r"}}}},
      {"CR-only separators make one line",
       "1001;3;2024;a\r1002;3;2024;b\r",
       {{{"1001", "3", "2024"}, {"1001;3;2024;a\r1002;3;2024;b\r"}}}},
      // A byte-order mark that opens the text marks its encoding, one that
      // opens a later line comes from joining files; in the middle of a line
      // it is an ordinary character.
      {"byte-order mark opening an LF text is dropped",
       "\xEF\xBB\xBF"
       "1001;3;2024;a\n1001;3;2024;b\n",
       {{{"1001", "3", "2024"}, {"1001;3;2024;a", "1001;3;2024;b"}}}},
      {"byte-order mark opening a CR LF text is dropped",
       "\xEF\xBB\xBF"
       "1001;3;2024;a\r\n1002;3;2024;b\r\n",
       {{{"1001", "3", "2024"}, {"1001;3;2024;a"}}, {{"1002", "3", "2024"}, {"1002;3;2024;b"}}}},
      {"byte-order mark before a header inside the line is dropped",
       "\xEF\xBB\xBF"
       "x;1001;3;2024;y",
       {{{"x", "1001", "3"}, {"x;1001;3;2024;y"}}}},
      {"byte-order mark alone is an empty text", "\xEF\xBB\xBF", {}},
      {"two byte-order marks opening the text are both dropped",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "1001;3;2024;a",
       {{{"1001", "3", "2024"}, {"1001;3;2024;a"}}}},
      {"byte-order mark opening the second line is dropped: its line joins the first's group",
       "1001;3;2024;a\n\xEF\xBB\xBF"
       "1001;3;2024;b",
       {{{"1001", "3", "2024"}, {"1001;3;2024;a", "1001;3;2024;b"}}}},
      {"byte-order mark opening a CR LF line, after a header inside the line",
       "1001;3;2024;a\r\n\xEF\xBB\xBF"
       "x;1001;3;2024;b\r\n",
       {{{"1001", "3", "2024"}, {"1001;3;2024;a"}}, {{"x", "1001", "3"}, {"x;1001;3;2024;b"}}}},
      // A text that held nothing but its mark, joined behind the last line
      // end, adds no line.
      {"byte-order mark after the last line end adds no line",
       "1001;3;2024;a\r\n\xEF\xBB\xBF",
       {{{"1001", "3", "2024"}, {"1001;3;2024;a"}}}},
      {"byte-order mark in the middle of a line, behind the key, stays",
       "1001;3;2024;a\xEF\xBB\xBF"
       "b\nx;1001;3;2024;\xEF\xBB\xBF"
       "c",
       {{{"1001", "3", "2024"},
         {"1001;3;2024;a\xEF\xBB\xBF"
          "b"}},
        {{"x", "1001", "3"},
         {"x;1001;3;2024;\xEF\xBB\xBF"
          "c"}}}},
      {"NUL bytes inside a line kept",
       "1001;3;2024;a\0b\n"s,
       {{{"1001", "3", "2024"}, {"1001;3;2024;a\0b"s}}}},
      {"keys differing in one member are separate groups",
       "1001;3;2024;a\n1001;03;2024;b\n1001;3;2025;c\n01001;3;2024;d",
       {{{"1001", "3", "2024"}, {"1001;3;2024;a"}},
        {{"1001", "03", "2024"}, {"1001;03;2024;b"}},
        {{"1001", "3", "2025"}, {"1001;3;2025;c"}},
        {{"01001", "3", "2024"}, {"01001;3;2024;d"}}}},
      {"header inside the line, key from the line's first three fields",
       "x;1001;3;2024;y",
       {{{"x", "1001", "3"}, {"x;1001;3;2024;y"}}}},
      // Lines whose keys agree up to the end of their second field: a key
      // taken for the same as the one before it would join its group.
      {"consecutive keys differing only in their third field, header inside the line",
       "A;1001;3;2024;a\nA;1001;4;2024;b",
       {{{"A", "1001", "3"}, {"A;1001;3;2024;a"}}, {{"A", "1001", "4"}, {"A;1001;4;2024;b"}}}},
      {"consecutive keys differing only in their year",
       "1001;3;2024;a\n1001;3;2025;b",
       {{{"1001", "3", "2024"}, {"1001;3;2024;a"}}, {{"1001", "3", "2025"}, {"1001;3;2025;b"}}}},
      // Consecutive lines with the same key are filed together without a
      // second lookup: keys that agree in their first eight bytes must not
      // pass for the same key.
      {"consecutive keys differing only after their eighth byte are separate groups",
       "1001;12;2023;a\n1001;12;2024;b",
       {{{"1001", "12", "2023"}, {"1001;12;2023;a"}},
        {{"1001", "12", "2024"}, {"1001;12;2024;b"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sage converter = Sage::create();
    const auto filed = converter.parse_contents(c.text);
    ASSERT_TRUE(filed) << filed.error().debug();
    std::uint32_t lines = 0;
    for (const auto& [key, group] : c.groups) lines += static_cast<std::uint32_t>(group.size());
    EXPECT_EQ(*filed, lines);
    EXPECT_EQ(groups_of(converter), c.groups);
  }
}

TEST(SageParser, RejectsTheFirstBadLineAndFilesNothing) {
  struct Case {
    const char* name;
    std::string text;
    std::string bad_line;
  };
  const Case cases[] = {
      {"blank third line", "1001;3;2024;a\r\n1001;3;2024;b\r\n\r\n1001;3;2024;d", ""},
      {"bad second line carried with its blanks, its tab shown as U+FFFD",
       "1001;3;2024;a\n  no header here \t\r\n1001;3;2024;c", "  no header here \xEF\xBF\xBD"},
      {"only a line end", "\n", ""},
      {"only CR LF", "\r\n", ""},
      {"first of two bad lines", "1001;3;2024;a\nfirst bad\nsecond bad\n", "first bad"},
      {"month of three digits", "1001;3;2024;a\n1001;123;2024;x", "1001;123;2024;x"},
      {"underscore in a key", "1001;3;2024;a\n10_01;3;2024;b", "10_01;3;2024;b"},
      {"slash in a key", "1/2;3;2024;x", "1/2;3;2024;x"},
      // The control characters that refuse a key are shown as U+FFFD.
      {"CR from CR-only separators in a key", "x\r1001;3;2024;a",
       "x\xEF\xBF\xBD"
       "1001;3;2024;a"},
      {"control character in a key", "1001;3;2024;a\n1001;3\x01;2024;1;1;2024;x",
       "1001;3\xEF\xBF\xBD;2024;1;1;2024;x"},
      {"DEL in a key",
       "10\x7F"
       "01;3;2024;x",
       "10\xEF\xBF\xBD"
       "01;3;2024;x"},
      {"C1 control in a key",
       "1001;3;2024;a\n20\xC2\x85"
       "02;3;2024;y",
       "20\xEF\xBF\xBD"
       "02;3;2024;y"},
      // Invisible format characters refuse a key too, and are replaced in
      // the shown line as the control characters are.
      {"soft hyphen in a key",
       "10\xC2\xAD"
       "01;3;2024;x",
       "10\xEF\xBF\xBD"
       "01;3;2024;x"},
      {"zero-width space in a key", "1001;3\xE2\x80\x8B;2024;x", "1001;3\xEF\xBF\xBD;2024;x"},
      {"right-to-left override in a key, behind a header inside the line",
       "x;1001\xE2\x80\xAE;3;2024;y", "x;1001\xEF\xBF\xBD;3;2024;y"},
      {"word joiner in a key", "1001;3;2024\xE2\x81\xA0;x", "1001;3;2024\xEF\xBF\xBD;x"},
      {"byte-order mark inside a key",
       "10\xEF\xBB\xBF"
       "01;3;2024;x",
       "10\xEF\xBF\xBD"
       "01;3;2024;x"},
      {"byte-order mark opening a line, then a line end: a blank line",
       "1001;3;2024;a\n\xEF\xBB\xBF\n1001;3;2024;b", ""},
      {"byte-order mark, then a line without a header: named without the mark",
       "\xEF\xBB\xBF"
       "Mandant;Monat;Jahr\r\n1001;3;2024;a",
       "Mandant;Monat;Jahr"},
      {"byte-order mark, then a line end", "\xEF\xBB\xBF\r\n", ""},
      // The quick path for lines that open with digits must not take these.
      {"two-digit year", "1001;3;24;x", "1001;3;24;x"},
      {"three-digit year", "1001;3;202;x", "1001;3;202;x"},
      {"empty client number", ";3;2024;x", ";3;2024;x"},
      {"empty month", "1001;;2024;x", "1001;;2024;x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sage converter = Sage::create();
    ASSERT_TRUE(converter.parse_contents("1001;3;2024;before"));
    const Snapshot before = groups_of(converter);

    CapturedLog log;
    const auto filed = converter.parse_contents(c.text);
    ASSERT_FALSE(filed);
    EXPECT_EQ(filed.error().kind(), FormatError::Kind::InvalidLine);
    EXPECT_EQ(filed.error().text(), c.bad_line);
    EXPECT_EQ(filed.error().omitted_bytes(), 0u);
    EXPECT_EQ(groups_of(converter), before);
    EXPECT_TRUE(log.messages().empty());
  }
}

// A refused line can be as large as its file: the error keeps only what the
// log shows of it, its first 1000 characters and the count of the rest.
TEST(SageParser, ALongBadLineIsKeptOnlyAsFarAsItIsShown) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
    std::uint64_t omitted_bytes;
  };
  std::string zeros_shown;
  for (int i = 0; i < 1000; ++i) zeros_shown += replacement;
  const Case cases[] = {
      {"a line of 1000 characters is kept whole", "1001;3;2024;a\n" + std::string(1000, 'x'),
       std::string(1000, 'x'), 0},
      {"one of 5000 is cut", "1001;3;2024;a\n" + std::string(5000, 'x') + "\r\n1001;3;2024;b",
       std::string(1000, 'x') + ellipsis, 4000},
      {"NUL bytes, as a crash leaves them", std::string(100000, '\0'), zeros_shown + ellipsis,
       99000},
      {"the cut counts from behind a dropped byte-order mark",
       "\xEF\xBB\xBF" + std::string(1002, 'x'), std::string(1000, 'x') + ellipsis, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sage converter = Sage::create();
    const auto filed = converter.parse_contents(c.text);
    ASSERT_FALSE(filed);
    EXPECT_EQ(filed.error().kind(), FormatError::Kind::InvalidLine);
    EXPECT_EQ(filed.error().text(), c.shown);
    EXPECT_EQ(filed.error().omitted_bytes(), c.omitted_bytes);
  }
}

TEST(SageParser, SecondTextAppendsAfterTheFirst) {
  Sage converter = Sage::create();
  ASSERT_TRUE(converter.parse_contents("1001;3;2024;a\n1002;3;2024;x\n"));
  ASSERT_TRUE(converter.parse_contents("1001;3;2024;b\n1001;3;2024;c"));
  EXPECT_EQ(groups_of(converter),
            (Snapshot{
                {{"1001", "3", "2024"}, {"1001;3;2024;a", "1001;3;2024;b", "1001;3;2024;c"}},
                {{"1002", "3", "2024"}, {"1002;3;2024;x"}},
            }));
}

// Reading a real file into a converter that already holds one line: what
// parse_file returns, what it logs, and that a failed file files nothing.
TEST(SageParseFile, ResultLogAndGroupsPerKindOfFile) {
  using test_support::LoggedLine;
  constexpr std::string_view TARGET = "converter::formats::sage";
  const std::string skipping = "    Error while reading file, skipping it: ";
#ifdef _WIN32  // same number (ERROR_FILE_NOT_FOUND), but Windows words it its own way
  const std::string not_found = platform::os_error(2).debug();
#else
  const std::string not_found =
      R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })";
#endif
  const std::string invalid_utf8 =
      R"(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })";
  const Snapshot earlier = {{{"1001", "3", "2024"}, {"1001;3;2024;earlier"}}};
  Snapshot with_three_lines = THREE_LINES;
  with_three_lines[{"1001", "3", "2024"}].insert(with_three_lines[{"1001", "3", "2024"}].begin(),
                                                 "1001;3;2024;earlier");

  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: there is no such file
    std::string outcome;                 // "accepted", or the error's debug form
    std::vector<LoggedLine> log;
    Snapshot groups;
  };
  const Case cases[] = {
      {"lines are filed and counted",
       "1001;3;2024;a\r\n1001;3;2024;b\r\n1002;3;2024;c",
       "accepted",
       {{log::Level::Info, std::string(TARGET), "    Found 3 entries"}},
       with_three_lines},
      {"an empty file finds zero entries",
       "",
       "accepted",
       {{log::Level::Info, std::string(TARGET), "    Found 0 entries"}},
       earlier},
      {"a missing file is an OS error",
       std::nullopt,
       "IoError(" + not_found + ")",
       {{log::Level::Warn, std::string(TARGET), skipping + not_found}},
       earlier},
      {"invalid UTF-8 is invalid data",
       "1001;3;2024;a\n1001;3;2024;\xFF\n",
       "IoError(" + invalid_utf8 + ")",
       {{log::Level::Warn, std::string(TARGET), skipping + invalid_utf8}},
       earlier},
      // The reading run logs the skipped file; the parser leaves it to it.
      {"an invalid line is returned, not logged",
       "1001;3;2024;a\nbad\n",
       R"(InvalidLine("bad"))",
       {},
       earlier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.content) write_file("export.txt", *c.content);
    Sage converter = Sage::create();
    ASSERT_TRUE(converter.parse_contents("1001;3;2024;earlier"));

    CapturedLog log;
    const FormatResult parsed = converter.parse_file(open_input_file("export.txt"));
    EXPECT_EQ(parsed ? "accepted" : parsed.error().debug(), c.outcome);
    EXPECT_EQ(log.sink.lines, c.log);
    EXPECT_EQ(groups_of(converter), c.groups);
  }
}

// A refused text files its lines while it is checked and takes them out
// again at its bad line: the groups it added and the lines it gave to known
// groups must both be gone, and the converter must go on filing afterwards.
std::string many_new_groups_then_a_bad_line() {
  std::string text;
  for (int client = 2000; client < 2300; ++client) {
    text += std::to_string(client) + ";3;2024;x\n";
  }
  return text + "no header\n";
}

TEST(SageRefusedText, LeavesTheGroupsAsTheyWereAndFilingGoesOn) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"a new group before the bad line", "1002;3;2024;new\nno header"},
      {"new and known groups interleaved",
       "1002;3;2024;x\n1001;3;2024;y\n1003;3;2024;z\n1001;3;2024;w\n1002;3;2024;v\nno header"},
      {"enough new groups to grow the map", many_new_groups_then_a_bad_line()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sage converter = Sage::create();
    ASSERT_TRUE(converter.parse_contents("1001;3;2024;before\n1001;3;2024;also before"));
    const Snapshot before = groups_of(converter);

    ASSERT_FALSE(converter.parse_contents(c.text));
    EXPECT_EQ(groups_of(converter), before);

    ASSERT_TRUE(converter.parse_contents("1001;3;2024;after\n1002;3;2024;after"));
    Snapshot expected = before;
    expected[{"1001", "3", "2024"}].push_back("1001;3;2024;after");
    expected[{"1002", "3", "2024"}].push_back("1002;3;2024;after");
    EXPECT_EQ(groups_of(converter), expected);
  }
}

}  // namespace
}  // namespace converter::formats::sage
