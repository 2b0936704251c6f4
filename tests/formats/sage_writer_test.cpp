// The summary writer: file names, exact bytes with CR LF, replacement of old
// files, its log lines and where it stops when a file cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "case_fold.hpp"
#include "formats/sage.hpp"
#include "support/capture_sink.hpp"
#include "support/files.hpp"
#include "support/input_files.hpp"
#include "support/mounts.hpp"
#include "support/temp_dir.hpp"

namespace converter::formats::sage {
namespace {

namespace fs = std::filesystem;
using test_support::CapturedLog;
using test_support::read_file;
using test_support::summary_files;
using test_support::TempDir;
using test_support::write_file;

std::vector<std::string> directory_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// The writer as a run that read no inputs calls it.
FormatResult write(Sage& converter) {
  RunFiles files;
  return write_files(converter, files);
}

Sage parsed(const std::string& text) {
  Sage converter = Sage::create();
  EXPECT_TRUE(converter.parse_contents(text));
  return converter;
}

TEST(SageWriter, EmptyMapWritesNothing) {
  TempDir dir;
  CapturedLog log;
  Sage converter = Sage::create();
  ASSERT_TRUE(write(converter));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"#### Writing files:",
                                                      "    No files written, no entries found"}));
  for (const auto& line : log.sink.lines) {
    EXPECT_EQ(line.level, log::Level::Info);
    EXPECT_EQ(line.target, "converter::formats::sage");
  }
  EXPECT_TRUE(directory_names().empty());
}

TEST(SageWriter, WritesTheGroupsLinesWithCrLf) {
  TempDir dir;
  Sage converter = parsed("1001;3;2024;a\n1001;3;2024;b");
  CapturedLog log;
  ASSERT_TRUE(write(converter));
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "#### Writing files:", "Writing to file Zusammenfassung_1001_3_2024.txt",
                "    Wrote 2 entries"}));
  EXPECT_EQ(directory_names(), std::vector<std::string>{"Zusammenfassung_1001_3_2024.txt"});
  EXPECT_EQ(read_file("Zusammenfassung_1001_3_2024.txt"), "1001;3;2024;a\r\n1001;3;2024;b\r\n");
}

// A line longer than the writer copies (1 MiB) goes out as itself and then
// its CR LF: the summary's bytes are the same as for any other line.
TEST(SageWriter, LinesOnEitherSideOfTheCopiedLengthGetTheirCrLf) {
  TempDir dir;
  const std::string copied = "1001;3;2024;" + std::string((1u << 20) - 12, 'c');
  const std::string longer = "1001;3;2024;" + std::string((1u << 20) - 11, 'l');
  Sage converter = parsed("1001;3;2024;a\n" + copied + "\n" + longer + "\n1001;3;2024;z");
  ASSERT_TRUE(write(converter));
  EXPECT_EQ(read_file("Zusammenfassung_1001_3_2024.txt"),
            "1001;3;2024;a\r\n" + copied + "\r\n" + longer + "\r\n1001;3;2024;z\r\n");
}

TEST(SageWriter, FileExtensionNamesTheFiles) {
  struct Case {
    std::optional<std::string> extension;
    std::string name;
  };
  const Case cases[] = {
      {std::nullopt, "Zusammenfassung_1001_3_2024.txt"},
      {"txt", "Zusammenfassung_1001_3_2024.txt"},
      {"csv", "Zusammenfassung_1001_3_2024.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Sage converter = parsed("1001;3;2024;a");
    converter.set_file_extension(c.extension);
    ASSERT_TRUE(write(converter));
    EXPECT_EQ(directory_names(), std::vector<std::string>{c.name});
  }
}

TEST(SageWriter, MonthsThreeAndZeroThreeAreTwoFiles) {
  TempDir dir;
  Sage converter = parsed("1001;3;2024;a\n1001;03;2024;b\n");
  ASSERT_TRUE(write(converter));
  EXPECT_EQ(summary_files("."), (std::vector<std::string>{"Zusammenfassung_1001_03_2024.txt",
                                                          "Zusammenfassung_1001_3_2024.txt"}));
  EXPECT_EQ(read_file("Zusammenfassung_1001_3_2024.txt"), "1001;3;2024;a\r\n");
  EXPECT_EQ(read_file("Zusammenfassung_1001_03_2024.txt"), "1001;03;2024;b\r\n");
}

TEST(SageWriter, ReplacesAnExistingLongerFileCompletely) {
  TempDir dir;
  write_file("Zusammenfassung_1001_3_2024.txt", std::string(5000, 'o') + "\r\n");
  Sage converter = parsed("1001;3;2024;new");
  CapturedLog log;
  ASSERT_TRUE(write(converter));
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "#### Writing files:", "Writing to file Zusammenfassung_1001_3_2024.txt",
                "    File already exists, overwriting it", "    Wrote 1 entries"}));
  EXPECT_EQ(read_file("Zusammenfassung_1001_3_2024.txt"), "1001;3;2024;new\r\n");

  // The next run writes the same file and reports it as existing.
  Sage next_run = parsed("1001;3;2024;new");
  ASSERT_TRUE(write(next_run));
  EXPECT_EQ(read_file("Zusammenfassung_1001_3_2024.txt"), "1001;3;2024;new\r\n");
  EXPECT_EQ(log.messages().at(6), "    File already exists, overwriting it");
}

TEST(SageWriter, EmptyGroupGivesAnEmptyFile) {
  TempDir dir;
  Sage converter = Sage::create();
  converter.add_group({"1001", "3", "2024"});
  CapturedLog log;
  ASSERT_TRUE(write(converter));
  EXPECT_EQ(log.messages().back(), "    Wrote 0 entries");
  EXPECT_EQ(read_file("Zusammenfassung_1001_3_2024.txt"), "");
}

TEST(SageWriter, EmptyEntryIsAnEmptyLineThatCountsNothing) {
  TempDir dir;
  Sage converter = Sage::create();
  const EntryHeader key{"1001", "3", "2024"};
  converter.add_line(key, "");
  converter.add_line(key, "1001;3;2024;a");
  CapturedLog log;
  ASSERT_TRUE(write(converter));
  EXPECT_EQ(log.messages().back(), "    Wrote 1 entries");
  EXPECT_EQ(read_file("Zusammenfassung_1001_3_2024.txt"), "\r\n1001;3;2024;a\r\n");
}

// The message of a refused summary, or the failure's description.
std::string refusal(const FormatResult& written) {
  if (written) return "written";
  const IoError* error = written.error().source();
  if (error == nullptr || error->is_os_error() || error->kind() != IoErrorKind::AlreadyExists) {
    return "another failure: " + written.error().display();
  }
  return error->message();
}

TEST(SageWriter, SummaryNameReachingAnEarlierSummaryIsRefusedAndThatOneKept) {
#ifdef _WIN32
  GTEST_SKIP() << "links need a privilege under wine";
#endif
  TempDir dir;
  Sage converter = parsed("1001;3;2024;a\n1002;3;2024;b\n");
  // Each name links to the other one's file: whichever is written first
  // creates it, and the second reaches it.
  fs::create_symlink("Zusammenfassung_1001_3_2024.txt", "Zusammenfassung_1002_3_2024.txt");
  CapturedLog log;
  const FormatResult written = write(converter);
  std::vector<std::string> order;
  for (const std::string& line : log.messages()) {
    if (line.starts_with("Writing to file ")) order.push_back(line.substr(16));
  }
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(refusal(written),
            order[1] + " is the same file as " + order[0] + ", written earlier in this run");
  const bool first_is_1001 = order[0] == "Zusammenfassung_1001_3_2024.txt";
  EXPECT_EQ(read_file("Zusammenfassung_1001_3_2024.txt"),
            first_is_1001 ? "1001;3;2024;a\r\n" : "1002;3;2024;b\r\n");
}

// A folder that ignores case, as exFAT, FAT and SMB through FUSE show it,
// stood in for on a folder that does not: the start folder's listing holds
// one spelling of a name, and the other spellings, which such a folder would
// resolve to that same file (under an inode number of its own), are made
// after the walk as hard links to it, so that the create finds them taken,
// the listing lacks them, and they hold what that file holds. The refusal
// comes from the names and those bytes, before any identity is asked. A
// folder that tells spellings apart lists every one of them. Which group is
// written first is up to the group map; a refusal names that one.
TEST(SageWriter, ASummaryNameTakenUnderAnotherSpellingIsRefusedWhereTheFolderIgnoresCase) {
  const std::string abc = "Zusammenfassung_abc_1_2024.txt";
  const std::string ABC = "Zusammenfassung_ABC_1_2024.txt";
  const std::map<std::string, std::string> lines = {{abc, "abc;1;2024;1001;1;2024;x\r\n"},
                                                    {ABC, "ABC;1;2024;1001;1;2024;y\r\n"}};
  const std::string both = "abc;1;2024;1001;1;2024;x\nABC;1;2024;1001;1;2024;y\n";
  const std::string old = "old\r\n";
  enum class Folder { IgnoresCase, TellsCaseApart };
  struct Case {
    const char* what;
    Folder folder;
    std::string exports;
    std::vector<std::string> listed;  // made before the walk
    std::vector<std::string> hidden;  // made after it
    bool refused;
  };
  const Case cases[] = {
      {"a fresh folder", Folder::IgnoresCase, both, {}, {abc, ABC}, true},
      {"listed in lower case", Folder::IgnoresCase, both, {abc}, {ABC}, true},
      {"listed in upper case", Folder::IgnoresCase, both, {ABC}, {abc}, true},
      // lowntfs-3g with ignore_case lists every name in lower case.
      {"an old summary listed in lower case",
       Folder::IgnoresCase,
       "abc;1;2024;1001;1;2024;x\n",
       {"zusammenfassung_abc_1_2024.txt"},
       {abc},
       false},
      // Only the start folder's own names tell which spellings it holds: a
      // sub-folder's summaries of both spellings are no evidence of them.
      {"both spellings in a sub-folder",
       Folder::IgnoresCase,
       both,
       {"sub/" + abc, "sub/" + ABC},
       {abc, ABC},
       true},
      {"both spellings old", Folder::TellsCaseApart, both, {abc, ABC}, {}, false},
      {"one spelling old", Folder::TellsCaseApart, both, {abc}, {}, false},
      {"a fresh folder", Folder::TellsCaseApart, both, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(
        std::string(c.folder == Folder::IgnoresCase ? "ignoring case, " : "telling case apart, ") +
        c.what);
    TempDir dir;
    // Where the folder really ignores case (Windows, wine) the spellings made
    // after the walk are the listed file itself, and two spellings are never
    // two files.
    const bool one_file = test_support::folder_ignores_case(dir.path());
    if (one_file && c.folder == Folder::TellsCaseApart) continue;
    write_file("export.txt", c.exports);
    for (const std::string& name : c.listed) write_file(name, old);
    CapturedLog log;
    Sage converter = Sage::create();
    RunFiles files;
    ASSERT_TRUE(read_files(converter, files));
    // A later spelling is one file with the first one that the folder
    // holds, as a folder that ignores case resolves it (here a hard link):
    // it holds what that file holds.
    for (const std::string& name : c.hidden) {
      if (std::filesystem::exists(name)) continue;
      const auto same_fold = [&](const std::string& other) {
        return other != name && converter::case_fold::equal_ignoring_case(other, name) &&
               std::filesystem::exists(other);
      };
      const auto first = std::find_if(c.listed.begin(), c.listed.end(), same_fold);
      const auto hidden = std::find_if(c.hidden.begin(), c.hidden.end(), same_fold);
      if (first != c.listed.end()) {
        std::filesystem::create_hard_link(*first, name);
      } else if (hidden != c.hidden.end()) {
        std::filesystem::create_hard_link(*hidden, name);
      } else {
        write_file(name, old);
      }
    }

    const FormatResult written = write_files(converter, files);
    std::vector<std::string> order;
    for (const std::string& line : log.messages()) {
      if (line.starts_with("Writing to file ")) order.push_back(line.substr(16));
    }
    ASSERT_FALSE(order.empty());
    if (c.refused) {
      ASSERT_EQ(order.size(), 2u);
      EXPECT_EQ(refusal(written),
                order[1] + " is the same file as " + order[0] + ", written earlier in this run");
      EXPECT_EQ(read_file(order[0]), lines.at(order[0]));
      EXPECT_EQ(read_file(order[1]), lines.at(order[0]));
    } else {
      EXPECT_EQ(refusal(written), "written");
      for (const std::string& name : order) EXPECT_EQ(read_file(name), lines.at(name));
    }
  }
}

}  // namespace
}  // namespace converter::formats::sage
