// Writing a whole text over a platform's piece writer: every unit in order
// however the system splits it, a write that takes nothing ends the loop
// (it would repeat for ever), and a failed write is the result.
#include "platform/write_all.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace converter::platform {
namespace {

// A sink that takes at most `piece` units per write, nothing at all from
// the write numbered `zero_at` on, and fails the write numbered `fail_at`.
template <class Char>
struct FakeSink {
  static constexpr int FAILURE = 5;  // EIO on POSIX, ERROR_ACCESS_DENIED on Windows
  static constexpr std::size_t NEVER = static_cast<std::size_t>(-1);

  std::size_t piece;
  std::size_t zero_at = NEVER;
  std::size_t fail_at = NEVER;
  std::basic_string<Char> taken{};
  std::size_t writes = 0;

  std::expected<std::size_t, int> write_some(std::basic_string_view<Char> rest) {
    const std::size_t call = writes++;
    if (call == fail_at) return std::unexpected(FAILURE);
    if (call >= zero_at) return 0;
    const std::size_t n = std::min(rest.size(), piece);
    taken.append(rest.substr(0, n));
    return n;
  }
};

TEST(WriteAll, HandsOnEveryByteInOrderOrSaysWhyNot) {
  using Sink = FakeSink<char>;
  const std::string line = "1001;3;2024;Meier;1234,56\r\n";
  struct Case {
    const char* name;
    std::string text;
    std::size_t piece;
    std::size_t zero_at;
    std::size_t fail_at;
    std::size_t taken;                      // bytes the sink holds at the end
    std::size_t writes;                     // calls made
    std::optional<IoErrorKind> error_kind;  // the result's error, or success
  };
  const Case cases[] = {
      {"all in one write", line, 1 << 20, Sink::NEVER, Sink::NEVER, line.size(), 1, std::nullopt},
      {"in pieces of 4", line, 4, Sink::NEVER, Sink::NEVER, line.size(), 7, std::nullopt},
      {"in pieces of 1", line, 1, Sink::NEVER, Sink::NEVER, line.size(), line.size(), std::nullopt},
      {"nothing to write", "", 4, 0, 0, 0, 0, std::nullopt},
      {"takes nothing at once", line, 4, 0, Sink::NEVER, 0, 1, IoErrorKind::WriteZero},
      {"takes nothing after 8 bytes", line, 4, 2, Sink::NEVER, 8, 3, IoErrorKind::WriteZero},
      {"fails after 4 bytes", line, 4, Sink::NEVER, 1, 4, 2, os_error(Sink::FAILURE).kind()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink{.piece = c.piece, .zero_at = c.zero_at, .fail_at = c.fail_at};
    const auto written = write_all(std::string_view(c.text),
                                   [&](std::string_view rest) { return sink.write_some(rest); });
    EXPECT_EQ(sink.taken, c.text.substr(0, c.taken));
    EXPECT_EQ(sink.writes, c.writes);
    if (!c.error_kind) {
      EXPECT_TRUE(written) << written.error().display();
      continue;
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), *c.error_kind);
    if (*c.error_kind == IoErrorKind::WriteZero) {
      EXPECT_FALSE(written.error().is_os_error());
      EXPECT_EQ(written.error().message(), "failed to write whole buffer");
    } else {
      EXPECT_TRUE(written.error().is_os_error());
      EXPECT_EQ(written.error().code(), Sink::FAILURE);
    }
  }
}

// The console takes UTF-16 units: the same loop, counted in units.
TEST(WriteAll, CountsInTheUnitsOfItsText) {
  const std::wstring text = L"Gr\u00FC\u00DFe, M\u00FCller";
  FakeSink<wchar_t> sink{.piece = 3};
  const auto written = write_all(std::wstring_view(text),
                                 [&](std::wstring_view rest) { return sink.write_some(rest); });
  EXPECT_TRUE(written) << written.error().display();
  EXPECT_EQ(sink.taken, text);
  EXPECT_EQ(sink.writes, (text.size() + 2) / 3);
}

}  // namespace
}  // namespace converter::platform
