// Whole-file reading over a platform's piece reader: a file is read as it was
// when it was opened, at most the size reported then, though it may grow or
// shrink while it is read.
#include "platform/read_all.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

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

}  // namespace
}  // namespace converter::platform
