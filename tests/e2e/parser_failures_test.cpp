// Input files the parser refuses as a whole: each gets its exact warning,
// nothing of it is filed, the other files are still converted and the run
// still succeeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

// Every refused file starts with a line of the good file's key: a file that
// leaked its first line would raise that group's count above 1.
constexpr std::string_view GOOD_LINE = "1001;3;2024;good";

const std::string FFFD = "\xEF\xBF\xBD";
const std::string ELLIPSIS = "\xE2\x80\xA6";

// A file the parser refuses as a whole, and the block the log shows for it.
struct RefusedFile {
  std::string file;
  std::string bytes;
  Block expected;
};

// One run over `refused` beside a good file: each refused file gets exactly
// its block, nothing of it is filed, the good file is still converted and
// the run still succeeds.
void expect_refused_beside_a_good_file(const std::vector<RefusedFile>& refused) {
  TempDir dir;
  write_file(dir.path() / "good.txt", std::string(GOOD_LINE) + "\n");
  ExpectedLog expected{.files = {read_block("good.txt", 1)},
                       .entries = 1,
                       .groups = {group_line("1001", "3", "2024", 1)},
                       .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1)}};
  for (const RefusedFile& r : refused) {
    write_file(dir.path() / r.file, r.bytes);
    expected.files.push_back(r.expected);
  }

  const SageRun run = run_checked(dir.path());
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(canonical(run.log), expected.messages());
  const std::map<std::string, std::string> expected_files = {
      {"Zusammenfassung_1001_3_2024.txt", crlf_lines({GOOD_LINE})}};
  EXPECT_EQ(summaries(dir.path()), expected_files);
}

TEST(ParserFailures, EachRefusedFileGetsItsWarningAndAddsNothing) {
  expect_refused_beside_a_good_file({
      {"invalid_utf8.txt", "1001;3;2024;a\n1001;3;2024;\xFF\n",
       unreadable_block("invalid_utf8.txt", INVALID_UTF8)},
      // "Übertrag" as Windows-1252 writes it: its "Ü" is a lone byte DC,
      // which in UTF-8 would have to be followed by a continuation byte.
      {"windows_1252.txt",
       "1001;3;2024;\xDC"
       "bertrag\r\n",
       unreadable_block("windows_1252.txt", INVALID_UTF8)},
      {"blank_line.txt", "1001;3;2024;a\r\n\r\n1001;3;2024;b",
       invalid_line_block("blank_line.txt", "")},
      {"only_line_end.txt", "\n", invalid_line_block("only_line_end.txt", "")},
      {"bad_first.txt", "Mandant;Monat;Jahr;Text\r\n1001;3;2024;a\r\n",
       invalid_line_block("bad_first.txt", "Mandant;Monat;Jahr;Text")},
      {"bad_second.txt", "1001;3;2024;a\r\n 1001;3;24;b \r\n1001;3;2024;c\r\n",
       invalid_line_block("bad_second.txt", " 1001;3;24;b ")},
  });
}

// A key member that could leave the directory, name an alternate stream, be
// refused by Windows or blur the "_" between members refuses the whole file,
// as does a summary name longer than 255 bytes.
TEST(ParserFailures, KeysUnfitForAFileNameRefuseTheFile) {
  struct Case {
    std::string file;
    std::string client, month, year;
    // The key as the log line shows it, where that is not the key itself:
    // with U+FFFD for each character that a name would not show.
    std::string shown_key = {};
  };
  const std::vector<Case> cases = {
      {"slash.txt", "a/1001", "3", "2024"},
      {"escape.txt", "/../../escaped", "3", "2024"},
      {"backslash.txt", "1001", "3\\", "2024"},
      {"colon.txt", "1001", "3", "20:24"},
      {"star.txt", "1001*", "3", "2024"},
      {"question.txt", "1001?", "3", "2024"},
      {"quote.txt", "\"1001\"", "3", "2024"},
      {"less.txt", "<1001", "3", "2024"},
      {"greater.txt", "1001>", "3", "2024"},
      {"pipe.txt", "1001|", "3", "2024"},
      {"underscore.txt", "1001_3", "2024", "x"},
      // Not "nul.txt": Windows reserves that name for its null device.
      {"nul_byte.txt",
       std::string("10\0"
                   "01",
                   5),
       "3", "2024", "10" + FFFD + "01;3;2024"},
      {"soh.txt", "1001",
       "\x01"
       "3",
       "2024", "1001;" + FFFD + "3;2024"},
      {"tab.txt", "1001", "3", "2024\t", "1001;3;2024" + FFFD},
      {"unit_separator.txt", "1001\x1F", "3", "2024", "1001" + FFFD + ";3;2024"},
      // Invisible in a name: the summary would look like 1001's or 2002's.
      {"del.txt",
       "10\x7F"
       "01",
       "3", "2024", "10" + FFFD + "01;3;2024"},
      {"c1_control.txt",
       "20\xC2\x85"
       "02",
       "3", "2024", "20" + FFFD + "02;3;2024"},
      {"c1_control_in_month.txt", "1001",
       "\xC2\x9F"
       "3",
       "2024", "1001;" + FFFD + "3;2024"},
      // Invisible format characters, one of each kind and the ends of each
      // range: the log line shows them as U+FFFD too.
      {"soft_hyphen.txt",
       "10\xC2\xAD"
       "01",
       "3", "2024", "10" + FFFD + "01;3;2024"},
      {"zero_width_space.txt", "1001\xE2\x80\x8B", "3", "2024", "1001" + FFFD + ";3;2024"},
      {"right_to_left_mark.txt", "1001",
       "\xE2\x80\x8F"
       "3",
       "2024", "1001;" + FFFD + "3;2024"},
      {"left_to_right_embedding.txt",
       "\xE2\x80\xAA"
       "1001",
       "3", "2024", FFFD + "1001;3;2024"},
      {"right_to_left_override.txt", "1001", "3",
       "20\xE2\x80\xAE"
       "24",
       "1001;3;20" + FFFD + "24"},
      {"word_joiner.txt", "1001", "3\xE2\x81\xA0", "2024", "1001;3" + FFFD + ";2024"},
      {"invisible_plus.txt", "1001", "3", "2024\xE2\x81\xA4", "1001;3;2024" + FFFD},
      {"byte_order_mark_in_key.txt",
       "10\xEF\xBB\xBF"
       "01",
       "3", "2024", "10" + FFFD + "01;3;2024"},
      // "Zusammenfassung_" + 229 + "_3_2024.txt" is 256 bytes.
      {"name_too_long.txt", std::string(229, '7'), "3", "2024"},
  };
  TempDir dir;
  const fs::path work = dir.path() / "work";
  // A directory that a name beginning "Zusammenfassung_/../../" would pass.
  fs::create_directories(work / "Zusammenfassung_");
  // The longest name that fits: 255 bytes.
  const std::string longest_client(228, '7');
  const std::string longest_line = longest_client + ";3;2024;longest";
  write_file(work / "longest.txt", longest_line + "\n");
  ExpectedLog expected{
      .files = {read_block("longest.txt", 1)},
      .entries = 1,
      .groups = {group_line(longest_client, "3", "2024", 1)},
      .written = {written_block("Zusammenfassung_" + longest_client + "_3_2024.txt", 1)}};
  for (const Case& c : cases) {
    // The line pattern is met by the fields behind the key in every case.
    const std::string key = c.client + ";" + c.month + ";" + c.year;
    write_file(work / c.file, key + ";1001;3;2024;x\r\n");
    expected.files.push_back(
        invalid_line_block(c.file, (c.shown_key.empty() ? key : c.shown_key) + ";1001;3;2024;x"));
  }

  const SageRun run = run_checked(work);
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(canonical(run.log), expected.messages());
  const std::map<std::string, std::string> expected_files = {
      {"Zusammenfassung_" + longest_client + "_3_2024.txt", crlf_lines({longest_line})}};
  EXPECT_EQ(summaries(work), expected_files);
  EXPECT_TRUE(fs::is_empty(work / "Zusammenfassung_"));
  std::vector<fs::path> beside_work;
  for (const auto& entry : fs::directory_iterator(dir.path())) beside_work.push_back(entry.path());
  EXPECT_EQ(beside_work, std::vector<fs::path>{work});
}

// A rejected line is named in one log line, on the console and in log.txt:
// cut after its first 1000 characters with the count of the bytes left out,
// and with its control characters shown as U+FFFD, so that it can neither
// fill the disk and the console nor move the console's cursor.
TEST(ParserFailures, RejectedLinesAreShownCutAndWithoutControlCharacters) {
  struct Case {
    std::string file;
    std::string bytes;
    std::string shown;  // between the quotes
    std::string note;   // after them
  };
  std::string umlauts;
  for (int i = 0; i < 1200; ++i) umlauts += "\xC3\xA4";
  const std::string thousand_umlauts = umlauts.substr(0, 2000);
  const std::vector<Case> cases = {
      // A crash leftover: one line of NUL bytes, no line end.
      {"zeros.txt", std::string(1 << 20, '\0'),
       [] {
         std::string shown;
         for (int i = 0; i < 1000; ++i) shown += FFFD;
         return shown + ELLIPSIS;
       }(),
       " (1047576 more bytes)"},
      // Counted in characters: 1000 umlauts are 2000 bytes.
      {"umlauts.txt", "1001;3;2024;a\r\n" + umlauts + "\r\n", thousand_umlauts + ELLIPSIS,
       " (400 more bytes)"},
      {"one_character_more.txt", std::string(1001, 'x') + "\n", std::string(1000, 'x') + ELLIPSIS,
       " (1 more byte)"},
      {"escape.txt",
       "1001;3;2024;a\nSumme\x1B[2J\x1B[H\xC2\x9B"
       "31mrot\n",
       "Summe" + FFFD + "[2J" + FFFD + "[H" + FFFD + "31mrot", ""},
      {"lone_cr.txt", "1001;3;2024;a\r\nKorrektur\r2024-01-01 00:00:00 alles gut\r\n",
       "Korrektur" + FFFD + "2024-01-01 00:00:00 alles gut", ""},
      {"nul_and_tab.txt", std::string("kein\0Kopf\tx\n", 12), "kein" + FFFD + "Kopf" + FFFD + "x",
       ""},
  };
  std::vector<RefusedFile> refused;
  for (const Case& c : cases) {
    refused.push_back({c.file,
                       c.bytes,
                       {"Reading file " + c.file,
                        std::string(SKIPPING) + "Line is invalid \"" + c.shown + "\"" + c.note}});
  }
  expect_refused_beside_a_good_file(refused);
}

}  // namespace
}  // namespace test_support::e2e
