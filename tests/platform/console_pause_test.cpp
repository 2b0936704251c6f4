// When a failed run keeps its console window open: only in a window that
// was made for it alone (a double-click), with someone to press Enter, on a
// desktop a person sees; never after a success. Every combination of the
// facts, for each exit status the tool gives.
#include <gtest/gtest.h>

#include "platform/console_pause.hpp"

namespace converter::platform {
namespace {

TEST(ConsolePause, OnlyAFailureInAConsoleOfItsOwnThatAPersonSeesWaits) {
  struct Case {
    const char* what;
    ConsoleFacts facts;
    bool pauses;  // at status 1 and 101
  };
  const Case cases[] = {
      {"double-click in Explorer", {true, true, true}, true},
      {"console opened by the user (cmd still attached)", {false, true, true}, false},
      {"input from a pipe or file, own console", {true, false, true}, false},
      {"scheduled task or service: invisible desktop", {true, true, false}, false},
      {"piped, in the user's console", {false, false, true}, false},
      {"user's console on an invisible desktop", {false, true, false}, false},
      {"piped on an invisible desktop", {true, false, false}, false},
      {"no console at all", {false, false, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pause_before_exit(c.facts, 1), c.pauses);
    EXPECT_EQ(pause_before_exit(c.facts, 101), c.pauses);
    EXPECT_FALSE(pause_before_exit(c.facts, 0));
    // No status but the tool's failures waits.
    EXPECT_FALSE(pause_before_exit(c.facts, 2));
    EXPECT_FALSE(pause_before_exit(c.facts, 127));
  }
}

}  // namespace
}  // namespace converter::platform
