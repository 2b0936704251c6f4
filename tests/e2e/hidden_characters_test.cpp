// Characters that a name would not show: a key holding one refuses its file,
// so that no summary looks like another client's, and the log shows each one
// as U+FFFD, in a rejected line and in a file name alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/files.hpp"
#include "support/one_entry_run.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

const std::string FFFD = "\xEF\xBF\xBD";

// Each would give Zusammenfassung_1001_3_2024.txt a twin that looks the same
// or nearly so, or turn the quoted line around on the console.
TEST(HiddenCharacters, KeysHoldingOneAreRefusedAndShownAsTheReplacementCharacter) {
  struct Case {
    std::string file;
    std::string hidden;  // put into the client number, after its first two digits
  };
  const std::vector<Case> cases = {
      {"line_separator.txt", "\xE2\x80\xA8"},
      {"paragraph_separator.txt", "\xE2\x80\xA9"},
      {"left_to_right_isolate.txt", "\xE2\x81\xA6"},
      {"pop_directional_isolate.txt", "\xE2\x81\xA9"},
      {"mongolian_vowel_separator.txt", "\xE1\xA0\x8E"},
      {"combining_grapheme_joiner.txt", "\xCD\x8F"},
      {"arabic_letter_mark.txt", "\xD8\x9C"},
      {"variation_selector.txt", "\xEF\xB8\x8F"},
      {"hangul_filler.txt", "\xE3\x85\xA4"},
      {"language_tag.txt", "\xF3\xA0\x80\x81"},
      {"musical_beam.txt", "\xF0\x9D\x85\xB3"},
      {"noncharacter.txt", "\xEF\xB7\x90"},
  };
  TempDir dir;
  // Printable neighbours in keys still make summaries of their own (each
  // client number ends in a digit, as the header wants).
  const std::vector<std::string> good_clients = {
      "1001",
      "M\xC3\xBCller1",
      "Stra\xC3\x9F"
      "e2",
      "\xE2\x82\xAC"
      "1001",
      "10\xE2\x80\xA7"
      "01",  // hyphenation point, beside the line separator
      "10\xE2\x81\xB0"
      "01",  // superscript zero, after the invisible range
  };
  ExpectedLog expected;
  std::map<std::string, std::string> expected_summaries;
  for (std::size_t i = 0; i < good_clients.size(); ++i) {
    const std::string line = good_clients[i] + ";3;2024;good";
    const std::string file = "good" + std::to_string(i) + ".txt";
    write_file(dir.path() / file, line + "\n");
    const std::string summary = "Zusammenfassung_" + good_clients[i] + "_3_2024.txt";
    expected.files.push_back(read_block(file, 1));
    expected.groups.push_back(group_line(good_clients[i], "3", "2024", 1));
    expected.written.push_back(written_block(summary, 1));
    expected_summaries[summary] = crlf_lines({line});
  }
  expected.entries = static_cast<std::uint32_t>(good_clients.size());
  for (const Case& c : cases) {
    write_file(dir.path() / c.file, "10" + c.hidden + "01;3;2024;x\r\n");
    expected.files.push_back(invalid_line_block(c.file, "10" + FFFD + "01;3;2024;x"));
  }

  const SageRun run = run_checked(dir.path());
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(canonical(run.log), expected.messages());
  EXPECT_EQ(summaries(dir.path()), expected_summaries);
}

// A file name is shown the same way in its "Reading file" line: the line
// separator would break the log line in an editor, the override turn the
// name around, the filler and the tag show nothing at all.
TEST(HiddenCharacters, FileNamesShowThemAsTheReplacementCharacter) {
  struct Case {
    fs::path name;
    std::string shown;
  };
  const Case cases[] = {
      {fs::path(u8"Lohn\u2028M\u00E4rz.txt"), "Lohn" + FFFD + "M\xC3\xA4rz.txt"},
      {fs::path(u8"Lohn\u202Efdp.txt"), "Lohn" + FFFD + "fdp.txt"},
      {fs::path(u8"\u2066export\u2069.txt"), FFFD + "export" + FFFD + ".txt"},
      {fs::path(u8"\u3164.txt"), FFFD + ".txt"},
      {fs::path(u8"export\U000E0041.txt"), "export" + FFFD + ".txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    TempDir dir;
    write_file(dir.path() / c.name, ONE_ENTRY);
    expect_one_entry_converted(dir.path(), c.shown);
  }
}

}  // namespace
}  // namespace test_support::e2e
