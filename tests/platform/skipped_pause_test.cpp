// A double-clicked run that skipped an export keeps its window open, as a
// failed one does; how it was started decides the rest, as for a failure.
#include <gtest/gtest.h>

#include "platform/console_pause.hpp"

namespace converter::platform {
namespace {

TEST(SkippedPause, ASuccessThatSkippedSomethingWaitsWhereAFailureWould) {
  for (int facts_bits = 0; facts_bits < 16; ++facts_bits) {
    const ConsoleFacts facts{(facts_bits & 1) != 0, (facts_bits & 2) != 0, (facts_bits & 4) != 0,
                             (facts_bits & 8) != 0};
    SCOPED_TRACE(facts_bits);
    const bool double_click = facts_bits == 15;
    EXPECT_EQ(pause_before_exit(facts, 0, Skipped::some), double_click);
    EXPECT_FALSE(pause_before_exit(facts, 0, Skipped::none));
    EXPECT_FALSE(pause_before_exit(facts, 0));
    // A failure waits whether or not something was skipped: one prompt.
    for (const int failed : {1, 101}) {
      EXPECT_EQ(pause_before_exit(facts, failed, Skipped::some), double_click);
      EXPECT_EQ(pause_before_exit(facts, failed, Skipped::none), double_click);
    }
    // No status but the tool's own waits.
    EXPECT_FALSE(pause_before_exit(facts, 2, Skipped::some));
    EXPECT_FALSE(pause_before_exit(facts, 127, Skipped::some));
  }
}

}  // namespace
}  // namespace converter::platform
