// A refused text files its lines while it is checked and takes them out
// again at its bad line: the groups it added and the lines it gave to known
// groups must both be gone, and the converter must go on filing afterwards.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "formats/sage.hpp"

namespace converter::formats::sage {
namespace {

using Snapshot = std::map<std::array<std::string, 3>, std::vector<std::string>>;

Snapshot snapshot(const Sage& converter) {
  Snapshot result;
  for (const auto& [key, lines] : converter.groups()) {
    result[{key.mandantennummer, key.monat, key.jahr}] =
        std::vector<std::string>(lines.begin(), lines.end());
  }
  return result;
}

std::string many_new_groups_then_a_bad_line() {
  std::string text;
  for (int client = 2000; client < 2300; ++client) {
    text += std::to_string(client) + ";3;2024;x\n";
  }
  return text + "no header\n";
}

TEST(SageRefusedText, LeavesTheGroupsAsTheyWereAndFilingGoesOn) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"a new group before the bad line", "1002;3;2024;new\nno header"},
      {"new and known groups interleaved",
       "1002;3;2024;x\n1001;3;2024;y\n1003;3;2024;z\n1001;3;2024;w\n1002;3;2024;v\nno header"},
      {"enough new groups to grow the map", many_new_groups_then_a_bad_line()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sage converter = Sage::create();
    ASSERT_TRUE(converter.parse_contents("1001;3;2024;before\n1001;3;2024;also before"));
    const Snapshot before = snapshot(converter);

    ASSERT_FALSE(converter.parse_contents(c.text));
    EXPECT_EQ(snapshot(converter), before);

    ASSERT_TRUE(converter.parse_contents("1001;3;2024;after\n1002;3;2024;after"));
    Snapshot expected = before;
    expected[{"1001", "3", "2024"}].push_back("1001;3;2024;after");
    expected[{"1002", "3", "2024"}].push_back("1002;3;2024;after");
    EXPECT_EQ(snapshot(converter), expected);
  }
}

}  // namespace
}  // namespace converter::formats::sage
