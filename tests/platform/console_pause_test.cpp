// When a failed run keeps its console window open: only in a window that
// was made for it alone (a double-click), with someone to press Enter and
// the prompt on the screen, on a desktop a person sees; never after a
// success. The ways the tool is started, for each exit status it gives.
#include <gtest/gtest.h>

#include "platform/console_pause.hpp"

namespace converter::platform {
namespace {

TEST(ConsolePause, OnlyAFailureInAConsoleOfItsOwnThatAPersonSeesWaits) {
  struct Case {
    const char* what;
    // alone on its console, input from it, errors onto it, desktop visible
    ConsoleFacts facts;
    bool pauses;  // at status 1 and 101
  };
  const Case cases[] = {
      {"double-click in Explorer", {true, true, true, true}, true},
      {"console opened by the user (cmd still attached)", {false, true, true, true}, false},
      {"input from a pipe or file, own console", {true, false, true, true}, false},
      // The prompt would go into the file: a window waiting with no word.
      {"standard error redirected to a file, own console", {true, true, false, true}, false},
      {"scheduled task or service: invisible desktop", {true, true, true, false}, false},
      {"piped, in the user's console", {false, false, true, true}, false},
      {"user's console, standard error redirected", {false, true, false, true}, false},
      {"user's console on an invisible desktop", {false, true, true, false}, false},
      {"piped on an invisible desktop", {true, false, true, false}, false},
      {"all streams redirected, own console", {true, false, false, true}, false},
      {"no console at all", {false, false, false, false}, false},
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

TEST(ConsolePause, APromptThatMissesTheConsoleNeverWaitsWhateverElseHolds) {
  for (int others = 0; others < 8; ++others) {
    const ConsoleFacts facts{(others & 1) != 0, (others & 2) != 0, false, (others & 4) != 0};
    SCOPED_TRACE(others);
    EXPECT_FALSE(pause_before_exit(facts, 1));
    EXPECT_FALSE(pause_before_exit(facts, 101));
  }
}

}  // namespace
}  // namespace converter::platform
