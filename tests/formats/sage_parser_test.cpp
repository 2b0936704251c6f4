// The Sage parser: line splitting, validation before any change to the
// groups, and the log lines and errors of reading a real file.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "formats/sage.hpp"
#include "platform/system.hpp"
#include "support/capture_sink.hpp"
#include "support/files.hpp"
#include "support/input_files.hpp"
#include "support/temp_dir.hpp"

namespace converter::formats::sage {
namespace {

using namespace std::string_literals;
using test_support::CapturedLog;
using test_support::open_input_file;
using test_support::TempDir;
using test_support::write_file;

using Snapshot = std::map<std::array<std::string, 3>, std::vector<std::string>>;

// The groups as plain, ordered values that compare and print well.
Snapshot snapshot(const Sage& converter) {
  Snapshot result;
  for (const auto& [key, lines] : converter.groups()) {
    result[{key.mandantennummer, key.monat, key.jahr}] =
        std::vector<std::string>(lines.begin(), lines.end());
  }
  return result;
}

const Snapshot three_lines = {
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
    EXPECT_EQ(snapshot(converter), three_lines);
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
      {"byte-order mark belongs to the first member",
       "\xEF\xBB\xBF"
       "1001;3;2024;a\n1001;3;2024;b",
       {{{"\xEF\xBB\xBF"
          "1001",
          "3", "2024"},
         {"\xEF\xBB\xBF"
          "1001;3;2024;a"}},
        {{"1001", "3", "2024"}, {"1001;3;2024;b"}}}},
      {"NUL bytes inside a line kept",
       "1001;3;2024;a\0b\n"s,
       {{{"1001", "3", "2024"}, {"1001;3;2024;a\0b"s}}}},
      {"keys differing in one member are separate groups",
       "1001;3;2024;a\n1001;03;2024;b\n1001;3;2025;c\n01001;3;2024;d",
       {{{"1001", "3", "2024"}, {"1001;3;2024;a"}},
        {{"1001", "03", "2024"}, {"1001;03;2024;b"}},
        {{"1001", "3", "2025"}, {"1001;3;2025;c"}},
        {{"01001", "3", "2024"}, {"01001;3;2024;d"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sage converter = Sage::create();
    const auto filed = converter.parse_contents(c.text);
    ASSERT_TRUE(filed) << filed.error().debug();
    std::uint32_t lines = 0;
    for (const auto& [key, group] : c.groups) lines += static_cast<std::uint32_t>(group.size());
    EXPECT_EQ(*filed, lines);
    EXPECT_EQ(snapshot(converter), c.groups);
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
      {"bad second line carried exactly", "1001;3;2024;a\n  no header here \t\r\n1001;3;2024;c",
       "  no header here \t"},
      {"only a line end", "\n", ""},
      {"only CR LF", "\r\n", ""},
      {"first of two bad lines", "1001;3;2024;a\nfirst bad\nsecond bad\n", "first bad"},
      {"month of three digits", "1001;3;2024;a\n1001;123;2024;x", "1001;123;2024;x"},
      {"underscore in a key", "1001;3;2024;a\n10_01;3;2024;b", "10_01;3;2024;b"},
      {"slash in a key", "1/2;3;2024;x", "1/2;3;2024;x"},
      {"CR from CR-only separators in a key", "x\r1001;3;2024;a", "x\r1001;3;2024;a"},
      {"control character in a key", "1001;3;2024;a\n1001;3\x01;2024;1;1;2024;x",
       "1001;3\x01;2024;1;1;2024;x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sage converter = Sage::create();
    ASSERT_TRUE(converter.parse_contents("1001;3;2024;before"));
    const Snapshot before = snapshot(converter);

    CapturedLog log;
    const auto filed = converter.parse_contents(c.text);
    ASSERT_FALSE(filed);
    EXPECT_EQ(filed.error().kind(), FormatError::Kind::InvalidLine);
    EXPECT_EQ(filed.error().text(), c.bad_line);
    EXPECT_EQ(snapshot(converter), before);
    EXPECT_TRUE(log.messages().empty());
  }
}

TEST(SageParser, SecondTextAppendsAfterTheFirst) {
  Sage converter = Sage::create();
  ASSERT_TRUE(converter.parse_contents("1001;3;2024;a\n1002;3;2024;x\n"));
  ASSERT_TRUE(converter.parse_contents("1001;3;2024;b\n1001;3;2024;c"));
  EXPECT_EQ(snapshot(converter),
            (Snapshot{
                {{"1001", "3", "2024"}, {"1001;3;2024;a", "1001;3;2024;b", "1001;3;2024;c"}},
                {{"1002", "3", "2024"}, {"1002;3;2024;x"}},
            }));
}

class SageParseFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(converter.parse_contents("1001;3;2024;earlier")); }

  TempDir dir;
  Sage converter = Sage::create();
};

TEST_F(SageParseFile, LogsTheNumberOfEntries) {
  write_file("export.txt", "1001;3;2024;a\r\n1001;3;2024;b\r\n1002;3;2024;c");
  CapturedLog log;
  ASSERT_TRUE(converter.parse_file(open_input_file("export.txt")));
  ASSERT_EQ(log.sink.lines.size(), 1u);
  EXPECT_EQ(log.sink.lines[0].message, "    Found 3 entries");
  EXPECT_EQ(log.sink.lines[0].level, log::Level::Info);
  EXPECT_EQ(log.sink.lines[0].target, "converter::formats::sage");
  Snapshot expected = three_lines;
  expected[{"1001", "3", "2024"}].insert(expected[{"1001", "3", "2024"}].begin(),
                                         "1001;3;2024;earlier");
  EXPECT_EQ(snapshot(converter), expected);
}

TEST_F(SageParseFile, EmptyFileFindsZeroEntries) {
  write_file("empty.txt", "");
  const Snapshot before = snapshot(converter);
  CapturedLog log;
  ASSERT_TRUE(converter.parse_file(open_input_file("empty.txt")));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"    Found 0 entries"});
  EXPECT_EQ(snapshot(converter), before);
}

TEST_F(SageParseFile, MissingFileIsAnOsError) {
  const Snapshot before = snapshot(converter);
  CapturedLog log;
  const FormatResult parsed = converter.parse_file(open_input_file("does-not-exist.txt"));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind(), FormatError::Kind::IoError);
  ASSERT_NE(parsed.error().source(), nullptr);
  EXPECT_EQ(parsed.error().source()->code(), ENOENT);
  EXPECT_EQ(parsed.error().source()->kind(), IoErrorKind::NotFound);
  ASSERT_EQ(log.sink.lines.size(), 1u);
  EXPECT_EQ(log.sink.lines[0].level, log::Level::Warn);
  EXPECT_EQ(log.sink.lines[0].target, "converter::formats::sage");
#ifdef _WIN32  // same number (ERROR_FILE_NOT_FOUND), but Windows words it its own way
  EXPECT_EQ(log.sink.lines[0].message,
            "    Error while reading file, skipping it: " + platform::os_error(2).debug());
#else
  EXPECT_EQ(log.sink.lines[0].message,
            "    Error while reading file, skipping it: "
            R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
#endif
  EXPECT_EQ(snapshot(converter), before);
}

TEST_F(SageParseFile, InvalidUtf8IsInvalidData) {
  write_file("bad.txt", "1001;3;2024;a\n1001;3;2024;\xFF\n");
  const Snapshot before = snapshot(converter);
  CapturedLog log;
  const FormatResult parsed = converter.parse_file(open_input_file("bad.txt"));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind(), FormatError::Kind::IoError);
  ASSERT_NE(parsed.error().source(), nullptr);
  EXPECT_FALSE(parsed.error().source()->is_os_error());
  EXPECT_EQ(parsed.error().source()->kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{
                "    Error while reading file, skipping it: "
                R"(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })"});
  EXPECT_EQ(log.sink.lines[0].level, log::Level::Warn);
  EXPECT_EQ(snapshot(converter), before);
}

TEST_F(SageParseFile, InvalidLineIsLoggedByNobodyHere) {
  write_file("bad.txt", "1001;3;2024;a\nbad\n");
  const Snapshot before = snapshot(converter);
  CapturedLog log;
  const FormatResult parsed = converter.parse_file(open_input_file("bad.txt"));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind(), FormatError::Kind::InvalidLine);
  EXPECT_EQ(parsed.error().text(), "bad");
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(snapshot(converter), before);
}

}  // namespace
}  // namespace converter::formats::sage
