// The conversion framework: entry counting, the extension rule, the warning
// line per error kind and the reading run over a real directory tree.
#include "formats/mod.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "formats/datev_lodas.hpp"
#include "formats/datev_lohn_gehalt.hpp"
#include "formats/sage.hpp"
#include "platform/system.hpp"
#include "support/capture_sink.hpp"
#include "support/e2e_log.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace converter::formats {
namespace {

namespace fs = std::filesystem;
using sage::Sage;
using test_support::CapturedLog;
using test_support::TempDir;
using test_support::write_file;
using test_support::e2e::group_line;

TEST(CountEntries, Texts) {
  struct Case {
    std::string text;
    std::uint32_t count;
  };
  const Case cases[] = {
      {"", 0},     {"abc", 1}, {"abc\n", 1}, {"a\r\nb\r\n", 2},
      {"a\rb", 1}, {"\n", 1},  {"\n\n", 2},  {"a\nb", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Entry<std::string_view>::count_entries(c.text), c.count);
    EXPECT_EQ(Entry<std::string>::count_entries(c.text), c.count);
  }
}

TEST(CountEntries, ByteVectors) {
  struct Case {
    std::string bytes;
    std::uint32_t count;
  };
  const Case cases[] = {
      {"", 0}, {"abc", 0}, {std::string(1000, 'x'), 0}, {"a\nb", 1}, {"\n\n", 2}, {"a\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 10));
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(Entry<std::vector<std::uint8_t>>::count_entries(bytes), c.count);
  }
}

TEST(ExtensionOf, IsThePartAfterTheLastDot) {
  struct Case {
    const char* name;
    std::optional<std::string> extension;
  };
  const Case cases[] = {
      {"a.txt", "txt"},   {".txt", std::nullopt}, {"..txt", "txt"},     {"a", std::nullopt},
      {"a.b.txt", "txt"}, {"", std::nullopt},     {"..", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extension_of(c.name), c.extension);
  }
}

TEST(SkippedFileMessage, OneLinePerKind) {
  struct Case {
    const char* name;
    FormatError (*make)();
    std::string line;
  };
  const std::string prefix = "    Error while reading file, skipping it: ";
  const Case cases[] = {
      {"InvalidHeader", [] { return FormatError::invalid_header("1;\"2\""); },
       prefix + "Header is invalid \"1;\"2\"\""},
      {"InvalidLine, text not escaped", [] { return FormatError::invalid_line("a\"b\\c\r"); },
       prefix + "Line is invalid \"a\"b\\c\r\""},
      {"InvalidLine empty", [] { return FormatError::invalid_line(""); },
       prefix + "Line is invalid \"\""},
      {"InvalidLine cut: the count of the bytes left out after the quote",
       [] { return FormatError::invalid_line("abc\xE2\x80\xA6", 199999000); },
       prefix + "Line is invalid \"abc\xE2\x80\xA6\" (199999000 more bytes)"},
      {"InvalidLine cut by one byte",
       [] { return FormatError::invalid_line("abc\xE2\x80\xA6", 1); },
       prefix + "Line is invalid \"abc\xE2\x80\xA6\" (1 more byte)"},
      {"EmptyFile", [] { return FormatError::empty_file(); }, prefix + "File is empty"},
      {"IoError",
       [] {
         return FormatError::io_error(
             IoError::os(2, IoErrorKind::NotFound, "No such file or directory"));
       },
       prefix + R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
      {"SectionNotFound", [] { return FormatError::section_not_found("Kopf \"1\""); },
       R"(    Section Kopf "1" not found: SectionNotFound("Kopf \"1\""))"},
      {"BeraternummerNotFound", [] { return FormatError::beraternummer_not_found(); },
       prefix + "Beraternummer not found"},
      {"MandantennummerNotFound", [] { return FormatError::mandantennummer_not_found(); },
       prefix + "Mandantennummer not found"},
      {"BewegungsdatenNotFound", [] { return FormatError::bewegungsdaten_not_found(); },
       prefix + "Bewegungsdaten not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(skipped_file_message(c.make()), c.line);
  }
}

// What the parser and then the reading run log for a file that is not UTF-8.
const std::string UTF8_WARNING =
    std::string(test_support::e2e::SKIPPING) + std::string(test_support::e2e::INVALID_UTF8);

// The reading run as the program calls it, with the files of a run that
// goes on from an earlier reading run, or of a run of its own.
void read(Sage& converter, RunFiles& files) {
  ASSERT_TRUE(read_files(converter, files));
}
void read(Sage& converter) {
  RunFiles files;
  read(converter, files);
}

// The end of a reading run's log, from the finishing line on: the count of
// the files read, the statistics and `groups` (group_line() each), sorted.
std::vector<std::string> expected_tail(std::uint32_t files, std::uint32_t entries,
                                       std::vector<std::string> groups) {
  std::vector<std::string> lines = {
      "Reading files finished; read a total of " + std::to_string(files) + " files",
      "#### Statistics:", "Found a total of " + std::to_string(entries) + " entries",
      "Found a total of " + std::to_string(groups.size()) + " groups"};
  std::sort(groups.begin(), groups.end());
  lines.insert(lines.end(), groups.begin(), groups.end());
  return lines;
}

std::vector<std::string> empty_run_lines() {
  std::vector<std::string> lines = expected_tail(0, 0, {});
  lines.insert(lines.begin(), "#### Reading files:");
  return lines;
}

// Each file read with the lines that followed its "Reading file " line.
using Files = std::vector<std::pair<std::string, std::vector<std::string>>>;
// The same by name, for a walk whose order the listing decides.
using Blocks = std::map<std::string, std::vector<std::string>>;

// The log of one run, split at its fixed lines: the files read (in walk
// order), and the rest.
struct RunLog {
  Files files;
  // From the finishing line on, the group lines sorted: the group map
  // decides their order.
  std::vector<std::string> tail;
};

RunLog split(const std::vector<std::string>& lines) {
  RunLog result;
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return result;
  EXPECT_EQ(lines.front(), "#### Reading files:");
  std::size_t i = 1;
  for (; i < lines.size() && !lines[i].starts_with("Reading files finished"); ++i) {
    if (lines[i].starts_with("Reading file ")) {
      result.files.push_back({lines[i].substr(13), {}});
    } else {
      EXPECT_FALSE(result.files.empty()) << lines[i];
      if (!result.files.empty()) result.files.back().second.push_back(lines[i]);
    }
  }
  result.tail.assign(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
  const auto groups =
      std::find_if(result.tail.begin(), result.tail.end(),
                   [](const std::string& line) { return line.starts_with("    Group "); });
  std::sort(groups, result.tail.end());
  return result;
}

TEST(ReadFiles, EmptyDirectoryLogsFiveLines) {
  TempDir dir;
  CapturedLog log;
  Sage converter = Sage::create();
  read(converter);
  EXPECT_EQ(log.messages(), empty_run_lines());
  for (const auto& line : log.sink.lines) {
    EXPECT_EQ(line.level, log::Level::Info);
    EXPECT_EQ(line.target, "converter::formats");
  }
  EXPECT_TRUE(converter.groups().empty());
  EXPECT_EQ(converter.file_extension(), std::nullopt);
}

TEST(ReadFiles, FiltersRejectEverythingButPlainTxtFiles) {
  TempDir dir;
  const std::string valid = "1001;3;2024;a\n";
  write_file("other.csv", valid);
  write_file("upper.TXT", valid);
  write_file("txt", valid);
  write_file("Zusammenfassung_1001_3_2024.txt", valid);
  write_file("Zusammenfassung.txt", valid);
  fs::create_directory("a.txt");
#ifndef _WIN32  // Windows has no FIFOs, and links need a privilege (wine makes none)
  const TempDir outside(TempDir::CurrentDir::Keep);  // the link's target lies outside the walk
  write_file(outside.path() / "real.txt", valid);
  fs::create_symlink(outside.path() / "real.txt", "link.txt");
  fs::create_symlink("missing", "dangling.txt");
  ASSERT_EQ(::mkfifo("fifo.txt", 0644), 0);
#endif

  CapturedLog log;
  Sage converter = Sage::create();
  read(converter);
  EXPECT_EQ(log.messages(), empty_run_lines());
  EXPECT_TRUE(converter.groups().empty());
}

TEST(ReadFiles, ReadsFilesAtAnyDepth) {
  TempDir dir;
  write_file("one/x.txt", "1001;3;2024;a\n");
  write_file("two/three/x.txt", "1001;3;2024;b\n");
  write_file("Zusammenfassung_dir/inner.txt", "1001;3;2024;c\n");
  write_file("dir.txt/inner.txt", "1001;3;2024;d\n");

  CapturedLog log;
  Sage converter = Sage::create();
  read(converter);
  const RunLog run = split(log.messages());
  std::multiset<std::string> names;
  for (const auto& [name, lines] : run.files) {
    names.insert(name);
    EXPECT_EQ(lines, std::vector<std::string>{"    Found 1 entries"});
  }
  EXPECT_EQ(names, (std::multiset<std::string>{"x.txt", "x.txt", "inner.txt", "inner.txt"}));
  EXPECT_EQ(run.tail, expected_tail(4, 4, {group_line("1001", "3", "2024", 4)}));
}

TEST(ReadFiles, CountsFailedFilesAndLogsStatistics) {
  TempDir dir;
  write_file("good1.txt", "1001;3;2024;a\r\n1002;3;2024;b\r\n1001;3;2024;c");
  write_file("sub/good2.txt", "1001;3;2024;d\n");
  write_file("blank.txt", "1001;3;2024;a\n\n");
  write_file("invalid.txt", "1001;3;2024;\xFF\n");
  write_file("empty.txt", "");

  CapturedLog log;
  Sage converter = Sage::create();
  read(converter);

  const Blocks expected_blocks = {
      {"good1.txt", {"    Found 3 entries"}},
      {"good2.txt", {"    Found 1 entries"}},
      {"blank.txt", {"    Error while reading file, skipping it: Line is invalid \"\""}},
      {"invalid.txt", {UTF8_WARNING, UTF8_WARNING}},
      {"empty.txt", {"    Found 0 entries"}},
  };
  const RunLog run = split(log.messages());
  EXPECT_EQ(run.files.size(), expected_blocks.size());
  EXPECT_EQ(Blocks(run.files.begin(), run.files.end()), expected_blocks);

  EXPECT_EQ(run.tail,
            expected_tail(
                5, 4, {group_line("1001", "3", "2024", 3), group_line("1002", "3", "2024", 1)}));

  // The warnings are Warn records; the parser's copy carries its own target.
  std::multiset<std::string> warning_targets;
  for (const auto& line : log.sink.lines) {
    if (line.level == log::Level::Warn) warning_targets.insert(line.target);
    if (line.message.starts_with("    Found ")) {
      EXPECT_EQ(line.target, "converter::formats::sage");
    }
  }
  EXPECT_EQ(warning_targets,
            (std::multiset<std::string>{"converter::formats::sage", "converter::formats",
                                        "converter::formats"}));
  EXPECT_EQ(converter.file_extension(), "txt");
}

// The statistics count every line of the group map, not only the lines of
// this reading run: lines an earlier run filed (a.txt is handed out again,
// and refused as read already), and entries added by hand as count_entries
// counts them (a text with a line feed inside holds two, an empty one none).
TEST(ReadFiles, StatisticsCountEveryLineOfTheGroups) {
  struct Case {
    std::string name;
    // What the converter and the run's files hold before the reading run.
    void (*before)(Sage& converter, RunFiles& files);
    std::uint32_t files;  // that the run hands out
    std::uint32_t entries;
  };
  const Case cases[] = {
      {"lines of an earlier reading run",
       [](Sage& converter, RunFiles& files) {
         read(converter, files);
         write_file("b.txt", "1001;3;2024;b\n");
       },
       2, 2},
      {"entries added by hand",
       [](Sage& converter, RunFiles&) {
         const sage::EntryHeader key{"1001", "3", "2024"};
         converter.add_line(key, "first\nsecond");
         converter.add_line(key, "");
       },
       1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file("a.txt", "1001;3;2024;a\n");
    Sage converter = Sage::create();
    RunFiles files;
    c.before(converter, files);
    CapturedLog log;
    read(converter, files);
    const RunLog run = split(log.messages());
    EXPECT_EQ(run.tail,
              expected_tail(c.files, c.entries, {group_line("1001", "3", "2024", c.entries)}));
  }
}

TEST(ReadFiles, ExtensionIsClearedWhenEveryFileFails) {
  TempDir dir;
  write_file("bad1.txt", "no header\n");
  write_file("bad2.txt", "\xC3");
  Sage converter = Sage::create();
  converter.set_file_extension("csv");
  CapturedLog log;
  read(converter);
  EXPECT_EQ(converter.file_extension(), std::nullopt);
  const RunLog run = split(log.messages());
  const Blocks expected_blocks = {
      {"bad1.txt", {"    Error while reading file, skipping it: Line is invalid \"no header\""}},
      {"bad2.txt", {UTF8_WARNING, UTF8_WARNING}},
  };
  EXPECT_EQ(run.files.size(), expected_blocks.size());
  EXPECT_EQ(Blocks(run.files.begin(), run.files.end()), expected_blocks);
  EXPECT_EQ(run.tail, expected_tail(2, 0, {}));
}

TEST(ReadFiles, FileNamedDotTxtIsReadAndGivesNoExtension) {
  TempDir dir;
  write_file(".txt", "1001;3;2024;a\n");
  Sage converter = Sage::create();
  converter.set_file_extension("txt");
  CapturedLog log;
  read(converter);
  const RunLog run = split(log.messages());
  EXPECT_EQ(run.files, (Files{{".txt", {"    Found 1 entries"}}}));
  EXPECT_EQ(converter.groups().size(), 1u);
  EXPECT_EQ(converter.file_extension(), std::nullopt);
}

TEST(ReadFiles, InvalidFileNameIsShownLossilyButStillRead) {
  TempDir dir;
#ifdef _WIN32  // names are UTF-16 there: the invalid sequence is an unpaired surrogate
  try {
    write_file(std::wstring(L"bad\xD800name.txt"), "1001;3;2024;a\n");
  } catch (const std::exception&) {
    GTEST_SKIP() << "this file system refuses unpaired surrogates in names (wine does)";
  }
#else
  write_file("bad\xFFname.txt", "1001;3;2024;a\n");
#endif
  CapturedLog log;
  Sage converter = Sage::create();
  read(converter);
  const RunLog run = split(log.messages());
  EXPECT_EQ(run.files, (Files{{"bad\xEF\xBF\xBDname.txt", {"    Found 1 entries"}}}));
  EXPECT_EQ(converter.groups().size(), 1u);
  EXPECT_EQ(converter.file_extension(), "txt");
}

TEST(FilteredWalk, DirectoryThatCannotBeListedIsOneWarningAndTheWalkGoesOn) {
  TempDir dir;
  write_file("plain.txt", "1001;3;2024;a\n");
  static constexpr std::string_view endings[] = {".txt"};
  CapturedLog log;
  // A file as the walk root cannot be listed, as a missing one.
  for (const char* root : {"plain.txt", "missing"}) {
    RunFiles files;
    FilteredWalk walk(root, endings, Sage::OWN_OUTPUT_PREFIX, files);
    EXPECT_EQ(walk.next(), std::nullopt);
  }
  ASSERT_EQ(log.sink.lines.size(), 2u);
  for (const auto& line : log.sink.lines) {
    EXPECT_EQ(line.level, log::Level::Warn);
    EXPECT_EQ(line.target, "converter::formats");
  }
  const std::vector<std::string> messages = log.messages();
  EXPECT_TRUE(messages[0].starts_with("Error while reading directory plain.txt, skipping it: "));
  EXPECT_TRUE(messages[1].starts_with("Error while reading directory missing, skipping it: "));
#ifndef _WIN32  // Windows has its own numbers and words for the two
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Error while reading directory plain.txt, skipping it: " +
                                          platform::os_error(ENOTDIR).debug(),
                                      "Error while reading directory missing, skipping it: " +
                                          platform::os_error(ENOENT).debug()}));
#endif
}

}  // namespace
}  // namespace converter::formats
