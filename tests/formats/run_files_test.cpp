// The run's files: which taken summary name is another spelling of a summary
// written earlier, judged by what the start folder listed and how each
// summary was opened, as a folder that ignores case shows it and as one that
// tells the spellings apart; and how an input of the run is named.
#include "formats/run_files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fs.hpp"

namespace converter::formats {
namespace {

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
    RunFiles files;
    for (const std::string& name : c.listed) files.add_listed_name(platform::path_from_utf8(name));
    for (const Opened& opened : c.summaries) files.add_summary_name(opened.name, opened.created);
    const std::optional<std::string> expected =
        c.earlier ? std::optional(*c.earlier + ", written earlier in this run") : std::nullopt;
    EXPECT_EQ(files.other_spelling_of(c.taken), expected);
  }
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
}  // namespace converter::formats
