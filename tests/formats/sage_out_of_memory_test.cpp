// The Sage parser when memory runs out at any one of its allocations: a text
// whose reading or filing runs out is taken back whole, the room it took
// given back, and the converter goes on filing; parse_file never throws.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "formats/sage.hpp"
#include "support/capture_sink.hpp"
#include "support/failing_allocation.hpp"
#include "support/files.hpp"
#include "support/input_files.hpp"
#include "support/sage_groups.hpp"
#include "support/temp_dir.hpp"

namespace converter::formats::sage {
namespace {

using test_support::CapturedLog;
using test_support::FailingAllocation;
using Snapshot = test_support::SageGroups;
using test_support::groups_of;

constexpr std::string_view OUT_OF_MEMORY =
    R"(IoError(Error { kind: OutOfMemory, message: "not enough memory to read the file" }))";
constexpr std::string_view WARNING =
    "    Error while reading file, skipping it: "
    R"(Error { kind: OutOfMemory, message: "not enough memory to read the file" })";
constexpr std::string_view LOST_LINE =
    "cannot write a line to log.txt: not enough memory for the line\n";

const EntryHeader KNOWN{"1001", "3", "2024"};
constexpr std::string_view EARLIER = "1001;3;2024;earlier\n1001;3;2024;also earlier\n";

// Lines of the known group, enough to grow its list past the room it had,
// in turns with 300 new groups, enough to grow the group map: every kind of
// allocation that filing makes.
std::string known_and_new_groups() {
  std::string text;
  for (int client = 2000; client < 2300; ++client) {
    text += "1001;3;2024;known " + std::to_string(client) + "\n";
    text += std::to_string(client) + ";3;2024;new\n";
  }
  return text;
}
constexpr std::uint32_t FILED_LINES = 600;

// `earlier` with the lines of known_and_new_groups() filed.
Snapshot filed_whole(Snapshot earlier) {
  for (int client = 2000; client < 2300; ++client) {
    earlier[{"1001", "3", "2024"}].push_back("1001;3;2024;known " + std::to_string(client));
    earlier[{std::to_string(client), "3", "2024"}].push_back(std::to_string(client) +
                                                             ";3;2024;new");
  }
  return earlier;
}

// A converter holding the two earlier lines of the known group.
Sage converter_with_earlier_lines() {
  Sage converter = Sage::create();
  EXPECT_TRUE(converter.parse_contents(std::string(EARLIER)));
  return converter;
}

TEST(SageFilingOutOfMemory, EveryAllocationThatFailsLeavesTheGroupsAsTheyWere) {
  const std::string text = known_and_new_groups();
  std::size_t failures = 0;
  for (std::size_t succeeding = 0;; ++succeeding) {
    SCOPED_TRACE("the allocation after " + std::to_string(succeeding) + " fails");
    Sage converter = converter_with_earlier_lines();
    const Snapshot before = groups_of(converter);
    const std::size_t room_before = converter.groups().at(KNOWN).capacity();
    std::string copy = text;  // made before an allocation may fail

    bool failed = false;
    std::expected<std::uint32_t, FormatError> filed = 0u;
    {
      FailingAllocation failing(succeeding);
      filed = converter.parse_contents(std::move(copy));
      failed = failing.failed();
    }
    if (!failed) {
      ASSERT_TRUE(filed) << filed.error().debug();
      EXPECT_EQ(*filed, FILED_LINES);
      EXPECT_EQ(groups_of(converter), filed_whole(before));
      break;
    }
    ++failures;
    ASSERT_FALSE(filed);
    EXPECT_EQ(filed.error().debug(), OUT_OF_MEMORY);
    EXPECT_EQ(groups_of(converter), before);
    // The known group's list keeps no room for the lines taken back.
    EXPECT_LE(converter.groups().at(KNOWN).capacity(), room_before);

    ASSERT_TRUE(converter.parse_contents("1001;3;2024;later\n2000;3;2024;later\n"));
    Snapshot expected = before;
    expected[{"1001", "3", "2024"}].push_back("1001;3;2024;later");
    expected[{"2000", "3", "2024"}].push_back("2000;3;2024;later");
    EXPECT_EQ(groups_of(converter), expected);
  }
  // Each new group's key, list and place in the map, and the growth of
  // the lists and the map.
  EXPECT_GT(failures, 600u);
}

// The same room is given back when a bad line refuses the text.
TEST(SageFilingOutOfMemory, ARefusedTextLeavesNoRoomInTheListsOfEarlierGroups) {
  Sage converter = converter_with_earlier_lines();
  const Snapshot before = groups_of(converter);
  const std::size_t room_before = converter.groups().at(KNOWN).capacity();
  std::string text;
  for (int line = 0; line < 1000; ++line) text += "1001;3;2024;" + std::to_string(line) + "\n";
  ASSERT_FALSE(converter.parse_contents(text + "no header\n"));
  EXPECT_EQ(groups_of(converter), before);
  EXPECT_LE(converter.groups().at(KNOWN).capacity(), room_before);
}

// Whichever allocation fails, reading a real file returns: its lines are
// filed whole, or the file is refused as out of memory with its warning.
// A log line that memory runs out for is lost and said on the standard
// error stream.
TEST(SageParseFileOutOfMemory, AFileIsFiledWholeOrSkippedWithItsWarning) {
  test_support::TempDir dir;
  test_support::write_file("export.txt", known_and_new_groups());
  std::size_t refusals = 0;
  for (std::size_t succeeding = 0;; ++succeeding) {
    SCOPED_TRACE("the allocation after " + std::to_string(succeeding) + " fails");
    Sage converter = converter_with_earlier_lines();
    const Snapshot before = groups_of(converter);
    InputFile file = test_support::open_input_file("export.txt");

    CapturedLog log;
    log.sink.lines.reserve(4);
    bool failed = false;
    FormatResult parsed;
    ::testing::internal::CaptureStderr();
    {
      FailingAllocation failing(succeeding);
      parsed = converter.parse_file(std::move(file));
      failed = failing.failed();
    }
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const std::vector<std::string> logged = log.messages();

    if (parsed) {
      EXPECT_EQ(groups_of(converter), filed_whole(before));
      if (logged.empty()) {
        EXPECT_EQ(errors, LOST_LINE);
      } else {
        EXPECT_EQ(logged, std::vector<std::string>{"    Found 600 entries"});
        EXPECT_EQ(errors, "");
      }
    } else {
      ++refusals;
      EXPECT_EQ(parsed.error().debug(), OUT_OF_MEMORY);
      EXPECT_EQ(groups_of(converter), before);
      if (logged.empty()) {
        EXPECT_EQ(errors, LOST_LINE);
      } else {
        EXPECT_EQ(logged, std::vector<std::string>{std::string(WARNING)});
        EXPECT_EQ(errors, "");
      }
    }
    if (!failed) {
      EXPECT_TRUE(parsed);
      break;
    }
  }
  // The read of the text and every allocation of its filing.
  EXPECT_GT(refusals, 600u);
}

}  // namespace
}  // namespace converter::formats::sage
