// The test for the tool's own summaries by name: the prefix "Zusammenfassung"
// in any letter case where file names ignore case (Windows), exactly
// elsewhere. Only the prefix is compared; the ending is the walk's concern.
#include <gtest/gtest.h>

#include <string_view>

#include "formats/mod.hpp"

namespace converter::formats {
namespace {

TEST(IsOwnOutput, PrefixInBothNameModes) {
  struct Case {
    std::string_view name;
    bool own_when_case_matters;
    bool own_when_case_ignored;
  };
  const Case cases[] = {
      {"Zusammenfassung_1001_3_2024.txt", true, true},
      {"Zusammenfassung.txt", true, true},
      {"Zusammenfassung", true, true},
      {"zusammenfassung_1001_3_2024.txt", false, true},
      {"ZUSAMMENFASSUNG_1001_3_2024.txt", false, true},
      {"ZuSaMmEnFaSsUnG_x.txt", false, true},
      // Not the prefix: one letter short, another letter, or later in the name.
      {"Zusammenfassun.txt", false, false},
      {"Zusammenfasung_1001_3_2024.txt", false, false},
      {"Alte_Zusammenfassung_1001_3_2024.txt", false, false},
      {" Zusammenfassung.txt", false, false},
      {"", false, false},
      {"export.txt", false, false},
      // Letter case is folded for ASCII only: a byte that is not a letter, or
      // one that is not ASCII, does not match a letter of the prefix.
      {"Zusammenfassun\xC3\xA7.txt", false, false},
      {"Zusammenfassun\x07.txt", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_own_output(c.name, false), c.own_when_case_matters);
    EXPECT_EQ(is_own_output(c.name, true), c.own_when_case_ignored);
  }
}

}  // namespace
}  // namespace converter::formats
