// The run's summaries by name: which taken summary name is another spelling
// of a summary written earlier, judged by what the start folder listed and
// how each summary was opened, as a folder that ignores case shows it and as
// one that tells the spellings apart.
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

}  // namespace
}  // namespace converter::formats
