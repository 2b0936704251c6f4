// The generic error: its report form and what it shows of the error it owns.
#include "error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace converter {
namespace {

TEST(ReportForm, RendersCauseChainsLikeTheFailureReport) {
  struct Case {
    const char* name;
    std::string message;
    std::vector<std::string> causes;
    std::string expected;
  };
  // A single cause is indented by four blanks without a number; from two on, each gets an index
  // right-aligned in five columns, so 9 has four blanks before it and 10 has three. Further lines
  // of a numbered cause start at column seven, below its text.
  const Case cases[] = {
      {"no cause", "IoError occurred", {}, "IoError occurred"},
      {"one cause",
       "IoError occurred",
       {"Is a directory (os error 21)"},
       "IoError occurred\n\nCaused by:\n    Is a directory (os error 21)"},
      {"two causes numbered",
       "top",
       {"first", "second"},
       "top\n\nCaused by:\n    0: first\n    1: second"},
      {"multi-line cause, unnumbered", "top", {"a\nb"}, "top\n\nCaused by:\n    a\n    b"},
      {"multi-line causes, numbered",
       "top",
       {"a\nb", "c"},
       "top\n\nCaused by:\n    0: a\n       b\n    1: c"},
      {"eleven causes keep the index field five wide",
       "top",
       {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
       "top\n\nCaused by:\n    0: 0\n    1: 1\n    2: 2\n    3: 3\n    4: 4\n    5: 5\n    6: 6\n"
       "    7: 7\n    8: 8\n    9: 9\n   10: 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report_form(c.message, c.causes), c.expected);
  }
}

// Offers just display() and cause_messages(), so Error::wrap must not come to need more of a
// wrapped type than these.
struct FakeError {
  std::string text;
  std::vector<std::string> causes;
  std::string display() const { return text; }
  std::vector<std::string> cause_messages() const { return causes; }
};

TEST(GenericError, ShowsTheWrappedErrorUnchanged) {
  const Error error = Error::wrap(FakeError{"outer", {"inner"}});
  EXPECT_EQ(error.message(), "outer");
  EXPECT_EQ(error.cause_messages(), std::vector<std::string>{"inner"});
  EXPECT_EQ(error.report(), "outer\n\nCaused by:\n    inner");
}

}  // namespace
}  // namespace converter
