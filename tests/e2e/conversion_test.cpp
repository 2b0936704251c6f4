// Whole runs over inputs that convert: which lines land in which summary
// file, with what bytes, and what the run logs on the way.
#include <gtest/gtest.h>

#include <algorithm>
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

// True when `actual` is the concatenation of all `parts` in some order: the
// walk order decides which file's lines come first in a shared group.
bool is_some_concatenation(const std::string& actual, std::vector<std::string> parts) {
  std::sort(parts.begin(), parts.end());
  do {
    std::string joined;
    for (const std::string& part : parts) joined += part;
    if (joined == actual) return true;
  } while (std::next_permutation(parts.begin(), parts.end()));
  return false;
}

TEST(Conversion, EachGroupBecomesOneSummaryOfItsLines) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path and bytes, before the run
    std::map<std::string, std::string> summaries;
    ExpectedLog log;
  };
  const Case cases[] = {
      {"one file in a sub-folder, two groups",
       {{"sub/export.txt", "1001;3;2024;a\r\n1001;3;2024;b\r\n1002;3;2024;c"}},
       {{"Zusammenfassung_1001_3_2024.txt", "1001;3;2024;a\r\n1001;3;2024;b\r\n"},
        {"Zusammenfassung_1002_3_2024.txt", "1002;3;2024;c\r\n"}},
       {.files = {read_block("export.txt", 3)},
        .entries = 3,
        .groups = {group_line("1001", "3", "2024", 2), group_line("1002", "3", "2024", 1)},
        .written = {written_block("Zusammenfassung_1001_3_2024.txt", 2),
                    written_block("Zusammenfassung_1002_3_2024.txt", 1)}}},
      {"key members taken as written: 3 and 03 are two months",
       {{"export.txt", "1001;3;2024;plain\n1001;03;2024;zero\n"}},
       {{"Zusammenfassung_1001_03_2024.txt", "1001;03;2024;zero\r\n"},
        {"Zusammenfassung_1001_3_2024.txt", "1001;3;2024;plain\r\n"}},
       {.files = {read_block("export.txt", 2)},
        .entries = 2,
        .groups = {group_line("1001", "3", "2024", 1), group_line("1001", "03", "2024", 1)},
        .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1),
                    written_block("Zusammenfassung_1001_03_2024.txt", 1)}}},
      // Both files hold the same line, so that the summary's bytes do not
      // depend on which of them the walk reads first.
      {"a file saved with a byte-order mark shares its client's summary, without the mark",
       {{"mit_bom.txt",
         "\xEF\xBB\xBF"
         "1001;3;2024;x\r\n"},
        {"ohne_bom.txt", "1001;3;2024;x\n"}},
       {{"Zusammenfassung_1001_3_2024.txt", "1001;3;2024;x\r\n1001;3;2024;x\r\n"}},
       {.files = {read_block("mit_bom.txt", 1), read_block("ohne_bom.txt", 1)},
        .entries = 2,
        .groups = {group_line("1001", "3", "2024", 2)},
        .written = {written_block("Zusammenfassung_1001_3_2024.txt", 2)}}},
      {"an older, longer summary is replaced in full",
       {{"export.txt", "1001;3;2024;new\n"},
        {"Zusammenfassung_1001_3_2024.txt",
         crlf_lines({"1001;3;2024;old line one", "1001;3;2024;old line two"})}},
       {{"Zusammenfassung_1001_3_2024.txt", "1001;3;2024;new\r\n"}},
       {.files = {read_block("export.txt", 1)},
        .entries = 1,
        .groups = {group_line("1001", "3", "2024", 1)},
        .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1, Existing::yes)}}},
      // The log.txt of the start folder is the run's own, written while the
      // walk goes on; one in a sub-folder is an export like any other.
      {"log.txt is read in a sub-folder, not in the start folder",
       {{"log.txt", "1009;3;2024;an older run's log\n"}, {"sub/log.txt", "1001;3;2024;a\n"}},
       {{"Zusammenfassung_1001_3_2024.txt", "1001;3;2024;a\r\n"}},
       {.files = {read_block("log.txt", 1)},
        .entries = 1,
        .groups = {group_line("1001", "3", "2024", 1)},
        .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [path, bytes] : c.files) write_file(dir.path() / path, bytes);
    const SageRun run = run_checked(dir.path());
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(summaries(dir.path()), c.summaries);
    EXPECT_EQ(canonical(run.log), c.log.messages());
  }
}

TEST(Conversion, FilesAtEveryDepthShareGroupsAndKeepTheirLineOrder) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> exports = {
      {"a/export.txt", "1001;3;2024;a1\n1001;3;2024;a2\n"},
      {"a/b/c/export.txt", "1001;3;2024;c1\r\n1002;3;2024;c2"},
      {"x/y/z/w/export.txt", "1001;3;2024;w1\n"},
  };
  for (const auto& [path, bytes] : exports) write_file(dir.path() / path, bytes);
  write_file(dir.path() / "top.txt", "1002;3;2024;top\n");

  const SageRun run = run_checked(dir.path());
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  const std::map<std::string, std::string> files = summaries(dir.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(
      is_some_concatenation(files.at("Zusammenfassung_1001_3_2024.txt"),
                            {crlf_lines({"1001;3;2024;a1", "1001;3;2024;a2"}),
                             crlf_lines({"1001;3;2024;c1"}), crlf_lines({"1001;3;2024;w1"})}))
      << files.at("Zusammenfassung_1001_3_2024.txt");
  EXPECT_TRUE(
      is_some_concatenation(files.at("Zusammenfassung_1002_3_2024.txt"),
                            {crlf_lines({"1002;3;2024;c2"}), crlf_lines({"1002;3;2024;top"})}))
      << files.at("Zusammenfassung_1002_3_2024.txt");
  const ExpectedLog expected{
      .files = {read_block("export.txt", 2), read_block("export.txt", 2),
                read_block("export.txt", 1), read_block("top.txt", 1)},
      .entries = 6,
      .groups = {group_line("1001", "3", "2024", 4), group_line("1002", "3", "2024", 2)},
      .written = {written_block("Zusammenfassung_1001_3_2024.txt", 4),
                  written_block("Zusammenfassung_1002_3_2024.txt", 2)}};
  EXPECT_EQ(canonical(run.log), expected.messages());
}

// Each name alone in its run, so that it is also the last file read: the
// summary name keeps ".txt" even when the last file read has no extension.
TEST(Conversion, UnusualFileNamesAreReadAndShownAsText) {
  struct Case {
    fs::path name;
    std::string shown;
  };
  const Case cases[] = {
      {".txt", ".txt"},
      // Control characters (C0, DEL and C1) would break the log's lines or
      // drive the terminal that shows the console copy.
      {fs::path(u8"next\u0085line.txt"), "next\xEF\xBF\xBDline.txt"},
      // The last C1 control, and the first character after the C1 range.
      {fs::path(u8"last\u009Fc1.txt"),
       "last\xEF\xBF\xBD"
       "c1.txt"},
      {fs::path(u8"nbsp\u00A0.txt"), "nbsp\xC2\xA0.txt"},
#ifndef _WIN32  // Windows names hold no C0 control characters
      {"a\nb.txt",
       "a\xEF\xBF\xBD"
       "b.txt"},
      {"esc\x1B[31m.txt", "esc\xEF\xBF\xBD[31m.txt"},
      {"del\x7F.txt", "del\xEF\xBF\xBD.txt"},
      // The folder's name is not shown; its export is read all the same.
      {"sub\tdir/export.txt", "export.txt"},
#endif
#ifdef _WIN32  // names are UTF-16 there: the invalid sequence is an unpaired surrogate
      {std::wstring(L"bad\xD800.txt"), "bad\xEF\xBF\xBD.txt"},
#else
      // 0xFF is never valid in UTF-8; the log shows U+FFFD in its place.
      {"bad\xFF.txt", "bad\xEF\xBF\xBD.txt"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    TempDir dir;
#ifdef _WIN32
    try {
      write_file(dir.path() / c.name, ONE_ENTRY);
    } catch (const std::exception&) {
      GTEST_SKIP() << "this file system refuses unpaired surrogates in names (wine does)";
    }
#else
    write_file(dir.path() / c.name, ONE_ENTRY);
#endif
    expect_one_entry_converted(dir.path(), c.shown);
  }
}

}  // namespace
}  // namespace test_support::e2e
