// What a run records for the console of a double-click: each skipped export
// and folder by its path below the start folder, with the separator of the
// platform, and the reason in a few words; and how many summaries it wrote,
// also when a summary fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>

#include "formats/mod.hpp"
#include "formats/sage.hpp"
#include "platform/system.hpp"
#include "support/capture_sink.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace converter::formats {
namespace {

namespace fs = std::filesystem;
using sage::Sage;
using test_support::CapturedLog;
using test_support::TempDir;
using test_support::write_file;

// "a" and "b" joined as the platform writes a path: "a\b" on Windows.
std::string joined(const std::string& a, const std::string& b) {
  return a + static_cast<char>(fs::path::preferred_separator) + b;
}

using Recorded = std::tuple<std::string, std::string, bool>;  // path, reason, folder

// Walk order is the listing's: compared as a set.
std::multiset<Recorded> recorded(const SkippedList& list) {
  std::multiset<Recorded> entries;
  for (const SkippedList::Entry& entry : list.shown()) {
    entries.emplace(entry.path, entry.reason, entry.folder);
  }
  return entries;
}

// The reading run over the working folder, its log captured.
struct ReadingRun {
  CapturedLog log;
  Sage converter = Sage::create();
  RunFiles files;
  FormatResult read = read_files(converter, files);
};

TEST(SkippedFiles, EachSkippedExportIsRecordedByItsPathBelowTheStartFolder) {
  TempDir dir;
  write_file("good.txt", "1001;3;2024;a\n");
  write_file("2024-03/export.txt", "1001;3;2024;a\n\n");
  write_file("Filiale/Nord/ansi.txt", "1001;3;2024;K\xF6hler\r\n");
  write_file("Korrektur.txt", "Korrektur f\xC3\xBCr K\xC3\xB6hler folgt\n");
  // Not skipped, so not listed: a summary, another ending, a folder named .txt.
  write_file("Zusammenfassung_1001_3_2024.txt", "old\n");
  write_file("notes.md", "no header\n");
  fs::create_directory("folder.txt");

  ReadingRun run;
  ASSERT_TRUE(run.read);

  EXPECT_EQ(
      recorded(run.files.skipped()),
      (std::multiset<Recorded>{
          {joined("2024-03", "export.txt"), "Line is invalid \"\"", false},
          {joined(joined("Filiale", "Nord"), "ansi.txt"), "stream did not contain valid UTF-8",
           false},
          {"Korrektur.txt", "Line is invalid \"Korrektur f\xC3\xBCr K\xC3\xB6hler folgt\"", false},
      }));
  EXPECT_EQ(run.files.skipped().files(), 3u);
  EXPECT_EQ(run.files.skipped().folders(), 0u);
}

// The console has no room for the 1,000 characters log.txt shows of a line:
// it shows the first SHOWN_SKIPPED_LINE_CHARACTERS characters, not bytes (a
// cut inside an umlaut would show a broken character).
TEST(SkippedFiles, ALongRejectedLineIsCutByCharacters) {
  struct Case {
    const char* what;
    std::string line;
    std::string shown;
  };
  const std::string umlaut = "\xC3\xA4";
  std::string sixty_umlauts;
  for (std::size_t i = 0; i < SHOWN_SKIPPED_LINE_CHARACTERS; ++i) sixty_umlauts += umlaut;
  const std::string ellipsis = "\xE2\x80\xA6";
  const Case cases[] = {
      {"exactly as long as shown", sixty_umlauts, sixty_umlauts},
      {"one character longer", sixty_umlauts + "x", sixty_umlauts + ellipsis},
      {"longer than log.txt shows", std::string(200'000, 'x'),
       std::string(SHOWN_SKIPPED_LINE_CHARACTERS, 'x') + ellipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file("export.txt", "1001;3;2024;a\n" + c.line + "\n");
    ReadingRun run;
    ASSERT_TRUE(run.read);
    EXPECT_EQ(
        recorded(run.files.skipped()),
        (std::multiset<Recorded>{{"export.txt", "Line is invalid \"" + c.shown + "\"", false}}));
  }
}

TEST(SkippedFiles, AFolderThatCannotBeListedIsRecordedAsAFolder) {
  TempDir dir;
  static constexpr std::string_view endings[] = {".txt"};
  CapturedLog log;
  RunFiles files;
  FilteredWalk walk(fs::path(".") / "missing" / "deeper", endings, Sage::OWN_OUTPUT_PREFIX, files);
  EXPECT_EQ(walk.next(), std::nullopt);
  ASSERT_EQ(files.skipped().shown().size(), 1u);
  const SkippedList::Entry& entry = files.skipped().shown().front();
  EXPECT_EQ(entry.path, joined("missing", "deeper"));
  EXPECT_TRUE(entry.folder);
#ifndef _WIN32  // Windows has its own number and words
  EXPECT_EQ(entry.reason, platform::os_error(ENOENT).display());
#else
  EXPECT_FALSE(entry.reason.empty());
#endif
  EXPECT_EQ(files.skipped().files(), 0u);
  EXPECT_EQ(files.skipped().folders(), 1u);
}

TEST(SkippedFiles, NothingSkippedRecordsNothing) {
  TempDir dir;
  write_file("a.txt", "1001;3;2024;a\n");
  write_file("sub/b.txt", "1002;3;2024;b\r\n");
  ReadingRun run;
  ASSERT_TRUE(run.read);
  EXPECT_TRUE(run.files.skipped().empty());
}

// Only summaries written whole count, also when a later one fails: the
// console tells how many the clerk can rely on.
TEST(SkippedFiles, WrittenSummariesCountTheCompleteOnes) {
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "one summary name is a folder" : "all written");
    TempDir dir;
    write_file("a.txt", "1001;3;2024;a\n1002;3;2024;b\n1003;3;2024;c\n");
    if (blocked) fs::create_directory("Zusammenfassung_1002_3_2024.txt");
    ReadingRun run;
    ASSERT_TRUE(run.read);
    EXPECT_EQ(write_files(run.converter, run.files).has_value(), !blocked);
    std::uint64_t complete = 0;
    for (const auto& entry : fs::directory_iterator(".")) {
      if (entry.is_regular_file() &&
          entry.path().filename().string().starts_with("Zusammenfassung")) {
        ++complete;
      }
    }
    EXPECT_EQ(run.files.written_summaries(), complete);
    if (!blocked) {
      EXPECT_EQ(complete, 3u);
    }
  }
}

}  // namespace
}  // namespace converter::formats
