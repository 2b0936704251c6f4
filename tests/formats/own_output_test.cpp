// The tests for the tool's own files by name: the prefix "Zusammenfassung"
// of a summary and the log file's name, in any letter case on every
// platform. Only the prefix is compared; the ending is the walk's concern.
#include <gtest/gtest.h>

#include <string_view>

#include "formats/mod.hpp"
#include "formats/sage.hpp"

namespace converter::formats {
namespace {

TEST(IsOwnOutput, PrefixInAnyLetterCase) {
  struct Case {
    std::string_view name;
    bool own;
  };
  const Case cases[] = {
      {"Zusammenfassung_1001_3_2024.txt", true},
      {"Zusammenfassung.txt", true},
      {"Zusammenfassung", true},
      {"zusammenfassung_1001_3_2024.txt", true},
      {"ZUSAMMENFASSUNG_1001_3_2024.txt", true},
      {"ZuSaMmEnFaSsUnG_x.txt", true},
      {"Zusammenfassung Lohn März.txt", true},
      // Not the prefix: one letter short, another letter, or later in the name.
      {"Zusammenfassun.txt", false},
      {"Zusammenfasung_1001_3_2024.txt", false},
      {"Alte_Zusammenfassung_1001_3_2024.txt", false},
      {" Zusammenfassung.txt", false},
      {"", false},
      {"export.txt", false},
      // Letters fold to their own upper case only: ß is not "ss", ç not "g",
      // and a byte that is not a letter matches none.
      {"Zusammenfaßung_1001_3_2024.txt", false},
      {"Zusammenfassun\xC3\xA7.txt", false},
      {"Zusammenfassun\x07.txt", false},
      {"Zusammenfassun\xFF.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_own_output(c.name, sage::Sage::OWN_OUTPUT_PREFIX), c.own);
  }
}

TEST(IsLogFileName, TheWholeNameInAnyLetterCase) {
  struct Case {
    std::string_view name;
    bool log;
  };
  const Case cases[] = {
      {"log.txt", true},      {"LOG.TXT", true},         {"Log.Txt", true},
      {"log.txt.txt", false}, {"alog.txt", false},       {"log.tx", false},
      {"log_txt", false},     {"l\xC3\xB6g.txt", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_log_file_name(c.name), c.log);
  }
}

}  // namespace
}  // namespace converter::formats
