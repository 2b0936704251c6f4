// What the double-clicked window shows of the skipped exports and folders:
// the count by kind in words, each shown entry by its path and reason, the
// first SHOWN_ENTRIES only with the rest counted, and the summaries written.
#include "skipped_list.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace converter {
namespace {

// One skip to replay into a SkippedList; `folder` picks add_folder over add_file, and the reason
// is expected in the text unchanged.
struct Skip {
  bool folder;
  std::string path;
  std::string reason;
};

// Adds the skips in the given order, files and folders mixed, because the text must list them in
// that order and not grouped by kind.
SkippedList list_of(const std::vector<Skip>& skips) {
  SkippedList list;
  for (const Skip& skip : skips) {
    if (skip.folder) {
      list.add_folder(skip.path, skip.reason);
    } else {
      list.add_file(skip.path, skip.reason);
    }
  }
  return list;
}

TEST(SkippedList, ConsoleTextNamesEachEntryAndTheSummariesWritten) {
  struct Case {
    const char* what;
    std::vector<Skip> skips;
    // Handed to console_text, not added to the list: the list itself holds skips only.
    std::uint64_t summaries;
    std::string text;
  };
  // The cases pin the wording: a kind with no skips is left out of the first line, one of a kind
  // takes the singular, and zero summaries take the plural.
  const Case cases[] = {
      {"one export in a month's folder",
       {{false, "2024-03\\export.txt", "Line is invalid \"\""}},
       11,
       "\nSkipped 1 export (see log.txt):\n"
       "    2024-03\\export.txt: Line is invalid \"\"\n"
       "Wrote 11 summaries.\n"},
      {"one folder, one summary",
       {{true, "Privat", "Access denied. (os error 5)"}},
       1,
       "\nSkipped 1 folder (see log.txt):\n"
       "    Privat (folder): Access denied. (os error 5)\n"
       "Wrote 1 summary.\n"},
      {"exports and folders in the order they were skipped, nothing written",
       {{false, "a.txt", "stream did not contain valid UTF-8"},
        {true, "b", "Permission denied (os error 13)"},
        {false, "c/d.txt", "Line is invalid \"x\""},
        {true, "e/f", "Permission denied (os error 13)"},
        {true, "g", "the directory was moved or replaced during the walk"}},
       0,
       "\nSkipped 2 exports and 3 folders (see log.txt):\n"
       "    a.txt: stream did not contain valid UTF-8\n"
       "    b (folder): Permission denied (os error 13)\n"
       "    c/d.txt: Line is invalid \"x\"\n"
       "    e/f (folder): Permission denied (os error 13)\n"
       "    g (folder): the directory was moved or replaced during the walk\n"
       "Wrote 0 summaries.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(list_of(c.skips).console_text(c.summaries), c.text);
  }
}

// With no skips even the line of the summaries written is left out, although 3 are passed.
TEST(SkippedList, NothingSkippedIsNoText) {
  const SkippedList list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.console_text(3), "");
}

// A tree of unreadable exports must not fill the window, nor the memory:
// the first entries are kept, the others only counted.
TEST(SkippedList, ShowsTheFirstEntriesAndCountsTheRest) {
  // The edges of the limit: exactly full gives no line for the rest, one more gives "and 1 more",
  // and 1000 more shows that the text stops growing.
  for (const std::size_t count : {SkippedList::SHOWN_ENTRIES, SkippedList::SHOWN_ENTRIES + 1,
                                  SkippedList::SHOWN_ENTRIES + 1000}) {
    SCOPED_TRACE(count);
    SkippedList list;
    std::string shown;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string path = "m" + std::to_string(i) + "/export.txt";
      // Even indices are exports and odd ones folders, so both kinds share the one limit on shown
      // entries.
      if (i % 2 == 0) {
        list.add_file(path, "Line is invalid \"\"");
      } else {
        list.add_folder(path, "Access denied. (os error 5)");
      }
      // The expected text takes only the first entries, while the list is handed every one.
      if (i < SkippedList::SHOWN_ENTRIES) {
        shown +=
            "    " + path +
            (i % 2 == 0 ? ": Line is invalid \"\"\n" : " (folder): Access denied. (os error 5)\n");
      }
    }
    EXPECT_EQ(list.shown().size(), SkippedList::SHOWN_ENTRIES);
    // The counts go on past the limit, unlike the kept entries.
    EXPECT_EQ(list.files() + list.folders(), count);
    // Cannot wrap below zero, as each count is at least SHOWN_ENTRIES.
    const std::size_t more = count - SkippedList::SHOWN_ENTRIES;
    const std::string rest =
        more == 0 ? "" : "    and " + std::to_string(more) + " more, all in log.txt\n";
    // Index 0 is an export, so an odd count has one export more: of 5 entries, 3 are exports and 2
    // folders. The fixed plurals need at least two of each kind, thus a SHOWN_ENTRIES of 4 or
    // more.
    EXPECT_EQ(list.console_text(2), "\nSkipped " + std::to_string((count + 1) / 2) +
                                        " exports and " + std::to_string(count / 2) +
                                        " folders (see log.txt):\n" + shown + rest +
                                        "Wrote 2 summaries.\n");
  }
}

}  // namespace
}  // namespace converter
