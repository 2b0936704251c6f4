// The run's files: which taken summary name is another spelling of a summary
// written earlier, judged by what the start folder listed and how each
// summary was opened, as a folder that ignores case shows it and as one that
// tells the spellings apart; and how an input of the run is named.
#include "run/run_files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "run/content_digest.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace converter::run {
namespace {

using test_support::TempDir;
using test_support::write_file;

std::string summary(const std::string& client) {
  return "Zusammenfassung_" + client + "_1_2024.txt";
}

TEST(RunFiles, ATakenNameIsAnotherSpellingUnlessTheFolderHeldBothNames) {
  struct Opened {
    std::string name;
    bool created;
  };
  struct Case {
    const char* what;
    std::vector<std::string> listed;  // by the start folder
    std::vector<Opened> summaries;    // opened earlier in the run, in order
    std::string taken;                // the name the exclusive create found taken
    std::optional<std::string> earlier;
  };
  const Case cases[] = {
      // A folder that ignores case lists one spelling at most.
      {"a fresh folder: the first spelling was created new",
       {},
       {{summary("abc"), true}},
       summary("ABC"),
       summary("abc")},
      {"the earlier spelling is the one listed",
       {summary("abc")},
       {{summary("abc"), false}},
       summary("ABC"),
       summary("abc")},
      {"the later spelling is the one listed; the earlier reached it",
       {summary("abc")},
       {{summary("ABC"), false}},
       summary("abc"),
       summary("ABC")},
      {"every name listed in lower case (lowntfs-3g ignore_case)",
       {"zusammenfassung_abc_1_2024.txt"},
       {{summary("abc"), false}},
       summary("ABC"),
       summary("abc")},
      {"umlauts fold too", {}, {{summary("äö"), true}}, summary("ÄÖ"), summary("äö")},
      {"an old summary in another spelling, no summary of that name yet",
       {"zusammenfassung_abc_1_2024.txt"},
       {},
       summary("abc"),
       std::nullopt},
      {"a summary of another name", {}, {{summary("abc"), true}}, summary("abd"), std::nullopt},
      {"sharp s is not SS", {}, {{summary("ß"), true}}, summary("SS"), std::nullopt},
      // A folder that tells the spellings apart.
      {"both spellings listed: two old files",
       {summary("abc"), summary("ABC")},
       {{summary("abc"), false}},
       summary("ABC"),
       std::nullopt},
      {"the earlier created new beside the listed later one",
       {summary("abc")},
       {{summary("ABC"), true}},
       summary("abc"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No file by any of the names: what the taken name holds cannot be told.
    TempDir dir;
    RunFiles files;
    for (const std::string& name : c.listed) files.add_listed_name(platform::path_from_utf8(name));
    for (const Opened& opened : c.summaries) files.add_summary_name(opened.name, opened.created);
    const std::optional<std::string> expected =
        c.earlier ? std::optional(*c.earlier + ", written earlier in this run") : std::nullopt;
    EXPECT_EQ(files.other_spelling_of(c.taken), expected);
  }
}

ContentDigest digest_of(std::string_view bytes) {
  ContentDigester digester;
  digester.add(bytes);
  return digester.digest();
}

// A taken name that the listing does not show as a name of its own is an
// earlier summary of another spelling only if the file it reaches holds the
// bytes that summary was written with: a folder that joins σ and ς shows
// the σ summary there, one that keeps them apart (lowntfs-3g with
// ignore_case, which lists every name in lower case) shows the ς summary
// of an earlier run. A file that cannot be read there is taken for the
// earlier summary, as before it had its bytes.
TEST(RunFiles, ATakenNameIsAnEarlierSummaryOnlyIfItHoldsThatSummarysBytes) {
  const std::string sigma = summary("σ");
  const std::string final_sigma = summary("ς");
  const std::string capital_sigma = summary("Σ");
  const std::string sigma_bytes = "σ;1;2024;1001;1;2024;x\r\n";
  const std::string final_sigma_bytes = "ς;1;2024;1001;1;2024;y\r\n";
  struct Written {
    std::string name;
    std::string bytes;
  };
  struct Case {
    const char* what;
    std::vector<Written> earlier;  // created and written in this order
    std::string taken;
    // What the taken name reaches: a file with these bytes; none without.
    std::optional<std::string> holds;
    std::optional<std::string> refused_as;
  };
  const Case cases[] = {
      {"it holds the earlier summary's bytes",
       {{sigma, sigma_bytes}},
       final_sigma,
       sigma_bytes,
       sigma},
      {"it holds a summary of its own key",
       {{sigma, sigma_bytes}},
       final_sigma,
       final_sigma_bytes,
       std::nullopt},
      {"it holds other bytes of the same size",
       {{sigma, sigma_bytes}},
       final_sigma,
       "σ;1;2024;1001;1;2024;z\r\n",
       std::nullopt},
      {"it holds the earlier summary's bytes and more",
       {{sigma, sigma_bytes}},
       final_sigma,
       sigma_bytes + sigma_bytes,
       std::nullopt},
      {"it holds nothing", {{sigma, sigma_bytes}}, final_sigma, "", std::nullopt},
      {"it cannot be read", {{sigma, sigma_bytes}}, final_sigma, std::nullopt, sigma},
      // Two earlier spellings kept apart; the third one reaches the second.
      {"of two earlier spellings, it holds the second one's bytes",
       {{final_sigma, final_sigma_bytes}, {sigma, sigma_bytes}},
       capital_sigma,
       sigma_bytes,
       sigma},
      {"of two earlier spellings, it holds neither one's bytes",
       {{final_sigma, final_sigma_bytes}, {sigma, sigma_bytes}},
       capital_sigma,
       "Σ;1;2024;1001;1;2024;w\r\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    RunFiles files;
    // Every name in lower case, as lowntfs-3g with ignore_case lists them.
    files.add_listed_name(platform::path_from_utf8("zusammenfassung_ς_1_2024.txt"));
    for (const Written& written : c.earlier) {
      files.add_summary_name(written.name, false);
      files.add_summary_bytes(written.name, digest_of(written.bytes));
    }
    if (c.holds) write_file(platform::path_from_utf8(c.taken), *c.holds);
    const std::optional<std::string> expected =
        c.refused_as ? std::optional(*c.refused_as + ", written earlier in this run")
                     : std::nullopt;
    EXPECT_EQ(files.other_spelling_of(c.taken), expected);
  }
}

// Only a summary whose name the fold joins with another one of the run is
// digested as it is written: an ordinary run hashes nothing.
TEST(RunFiles, OnlySummariesTheFoldJoinsWithAnotherAreDigested) {
  RunFiles files;
  for (const char* client : {"abc", "ABC", "σ", "ς", "1001", "äb"}) {
    files.add_planned_summary(summary(client));
  }
  EXPECT_TRUE(files.wants_bytes_of(summary("abc")));
  EXPECT_TRUE(files.wants_bytes_of(summary("ABC")));
  EXPECT_TRUE(files.wants_bytes_of(summary("σ")));
  EXPECT_TRUE(files.wants_bytes_of(summary("ς")));
  EXPECT_FALSE(files.wants_bytes_of(summary("1001")));
  EXPECT_FALSE(files.wants_bytes_of(summary("äb")));
  EXPECT_FALSE(files.wants_bytes_of(summary("ÄB"))) << "not planned";
}

// A summary opened but not written whole (its write failed, and the run
// ends) has no bytes to tell it by: a later spelling is refused.
TEST(RunFiles, ATakenNameIsRefusedBeforeTheEarlierSummaryIsWritten) {
  TempDir dir;
  RunFiles files;
  files.add_summary_name(summary("abc"), true);
  write_file(platform::path_from_utf8(summary("ABC")), "ABC;1;2024;1001;1;2024;y\r\n");
  EXPECT_EQ(files.other_spelling_of(summary("ABC")),
            summary("abc") + ", written earlier in this run");
}

// A path as messages show it, with the platform's separators.
std::string shown(const platform::Path& path) {
  return platform::path_to_utf8_lossy(path);
}

// Inputs kept by the walk's names: each is named by its whole path, however
// deep, also from a later walk over the same run's files; an identity the
// system could not tell is never kept.
TEST(RunFiles, AnInputIsNamedByItsPathInTheWalksNames) {
  using platform::FileId;
  using Node = platform::NameTree::Node;
  RunFiles files;
  platform::NameTree& names = files.names();
  const Node root = names.add_root(".");
  const Node a = names.add(root, "a");
  const Node b = names.add(a, "b");
  const Node c = names.add(root, "c");
  const FileId deep{.volume = 1, .index_high = 0, .index = 10, .known = true};
  const FileId shallow{.volume = 1, .index_high = 0, .index = 11, .known = true};
  const FileId unknown{};
  EXPECT_EQ(files.add_input(deep, b, "x.txt"), std::nullopt);
  EXPECT_EQ(files.add_input(shallow, c, "y.txt"), std::nullopt);
  EXPECT_EQ(files.add_input(unknown, c, "z.txt"), std::nullopt);
  EXPECT_EQ(files.add_input(unknown, c, "z.txt"), std::nullopt);

  const Node later_root = names.add_root("later");
  const std::string deep_path = shown(platform::Path(".") / "a" / "b" / "x.txt");
  EXPECT_EQ(files.add_input(deep, later_root, "again.txt"),
            deep_path + ", read earlier in this run");
  EXPECT_EQ(files.owner_of(deep), "the input file " + deep_path);
  EXPECT_EQ(files.owner_of(shallow),
            "the input file " + shown(platform::Path(".") / "c" / "y.txt"));
  EXPECT_EQ(files.owner_of(unknown), std::nullopt);
}

}  // namespace
}  // namespace converter::run
