// Whole-file reading over a platform's piece reader: never past the size
// reported at the open, though the file may grow or shrink while it is read,
// and refused when the status after the read tells of a change.
#include "platform/read_all.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "support/failing_allocation.hpp"

namespace converter::platform {
namespace {

// A file's bytes handed out in pieces of at most `piece` bytes; the read
// that would start at `fail_at` fails instead.
struct FakeFile {
  static constexpr int FAILURE = 5;  // EIO on POSIX, ERROR_ACCESS_DENIED on Windows

  explicit FakeFile(std::string content, std::size_t max_piece = 1 << 20,
                    std::optional<std::size_t> fail_from = std::nullopt)
      : bytes(std::move(content)), piece(max_piece), fail_at(fail_from) {}

  std::string bytes;
  std::size_t piece;
  std::optional<std::size_t> fail_at;
  std::size_t position = 0;

  std::expected<std::size_t, int> read_some(char* buffer, std::size_t size) noexcept {
    if (fail_at && position >= *fail_at) return std::unexpected(FAILURE);
    const std::size_t n = std::min({size, piece, bytes.size() - position});
    std::memcpy(buffer, bytes.data() + position, n);
    position += n;
    return n;
  }
};

std::string sample(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

TEST(ReadAll, ReadsAtMostTheSizeReportedAtTheOpen) {
  struct Case {
    const char* name;
    std::size_t actual;
    std::size_t reported;
    std::size_t piece;
    std::size_t read;
  };
  const Case cases[] = {
      {"empty, as reported", 0, 0, 4096, 0},
      {"the reported size, in one piece", 5000, 5000, 1 << 20, 5000},
      {"the reported size, in small pieces", 5000, 5000, 7, 5000},
      {"grew by one byte: the byte is the next run's", 5001, 5000, 1 << 20, 5000},
      {"a short file that grew past the buffer's first room", 40, 20, 1 << 20, 20},
      {"grows faster than it is read", 300000, 5000, 1000, 5000},
      {"no size reported", 100000, 0, 4096, 0},
      {"shrank", 100, 5000, 1 << 20, 100},
      {"shrank to nothing", 0, 5000, 1 << 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFile file{sample(c.actual), c.piece};
    const auto content = read_all(c.reported, [&](char* buffer, std::size_t size) noexcept {
      return file.read_some(buffer, size);
    });
    ASSERT_TRUE(content) << content.error().display();
    EXPECT_EQ(*content, file.bytes.substr(0, c.read));
  }
}

TEST(ReadAll, AFailedReadIsTheResult) {
  struct Case {
    const char* name;
    std::size_t fail_at;
  };
  const Case cases[] = {
      {"at the start", 0},
      {"in the middle", 2000},
      {"at the last piece", 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFile file{sample(5000), 1000, c.fail_at};
    const auto content = read_all(5000, [&](char* buffer, std::size_t size) noexcept {
      return file.read_some(buffer, size);
    });
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().display(), os_error(FakeFile::FAILURE).display());
  }
}

// A text that memory cannot hold makes one file unreadable, before anything
// of it is read, and is no exception that would end the run.
TEST(ReadAll, ATextTheMemoryCannotHoldIsOutOfMemory) {
  FakeFile file{sample(5000)};
  std::expected<std::string, IoError> content;
  {
    test_support::FailingAllocation failing(0);
    content = read_all(5000, [&](char* buffer, std::size_t size) noexcept {
      return file.read_some(buffer, size);
    });
    EXPECT_TRUE(failing.failed());
  }
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().debug(),
            R"(Error { kind: OutOfMemory, message: "not enough memory to read the file" })");
  EXPECT_EQ(file.position, 0u);
}

// The status after the last read decides, together with what was read: a
// file that ended before its size at the open is refused even where the
// system still reports the stamp of the open (a share that caches a file's
// attributes), and a status that cannot be had is that file's error.
TEST(ReadUnchanged, TheTextIsTheFilesOnlyWhenNothingTellsOfAChange) {
  const ContentStamp at_open{.size = 5000, .modified = 1'700'000'000'123'456'789u};
  const IoError status_failure = os_error(FakeFile::FAILURE);
  const std::string changed =
      R"(Error { kind: Interrupted, message: "the file changed while it was read" })";
  struct Case {
    const char* name;
    std::size_t actual;
    std::optional<std::size_t> fail_at;
    std::expected<ContentStamp, IoError> after;
    std::string result;  // the error's debug form, or "" for the whole text
    bool status_asked;
  };
  const Case cases[] = {
      {"nothing changed", 5000, std::nullopt, at_open, "", true},
      {"ended early, the stamp as at the open", 4000, std::nullopt, at_open, changed, true},
      {"the time changed by a nanosecond", 5000, std::nullopt,
       ContentStamp{.size = 5000, .modified = at_open.modified + 1}, changed, true},
      {"grown after the read within the same time (a coarse clock)", 5000, std::nullopt,
       ContentStamp{.size = 6000, .modified = at_open.modified}, changed, true},
      {"the status after the read fails", 5000, std::nullopt, std::unexpected(status_failure),
       status_failure.debug(), true},
      {"a read fails: no status asked", 5000, 2000, at_open, status_failure.debug(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFile file{sample(c.actual), 1000, c.fail_at};
    bool asked = false;
    const auto content = read_unchanged(
        at_open,
        [&](char* buffer, std::size_t size) noexcept { return file.read_some(buffer, size); },
        [&]() {
          asked = true;
          return c.after;
        });
    EXPECT_EQ(asked, c.status_asked);
    if (c.result.empty()) {
      ASSERT_TRUE(content) << content.error().debug();
      EXPECT_EQ(*content, file.bytes);
    } else {
      ASSERT_FALSE(content);
      EXPECT_EQ(content.error().debug(), c.result);
    }
  }
}

}  // namespace
}  // namespace converter::platform
