// What the seam's opened files report: the identity that tells a summary
// that reaches one of the run's inputs or an earlier summary, a summary
// opened without losing its content until it is cut, a listed file that
// turned into a directory before it was opened, and an input that changed
// after its open.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/fs.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace converter::platform {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Walks "." and opens the listed file `name` once the walk reports it;
// `before_open` runs between the listing and the open.
std::expected<InputHandle, IoError> open_listed(const std::string& name,
                                                const std::function<void()>& before_open = {}) {
  NameTree names;
  DirWalker walker(".", names);
  while (auto next = walker.next()) {
    if (!*next || (*next)->name != name) continue;
    EXPECT_EQ((*next)->type, DirEntry::Type::File);
    if (before_open) before_open();
    return walker.open_file(**next);
  }
  return std::unexpected(IoError::simple(IoErrorKind::NotFound, name + " not listed"));
}

FileId output_id(const char* name) {
  auto file = OutputFile::open_for_replace(name);
  EXPECT_TRUE(file) << file.error().debug();
  if (!file) return {};
  auto id = file->id();
  EXPECT_TRUE(id) << id.error().debug();
  return id.value_or(FileId{});
}

TEST(OpenedFiles, AnInputAndASummaryOnTheSameFileShareTheirIdentity) {
  TempDir dir;
  write_file("export.txt", "1001;1;2024;a\n");
  write_file("other.txt", "1001;1;2024;b\n");
  auto input = open_listed("export.txt");
  ASSERT_TRUE(input) << input.error().debug();
  EXPECT_EQ(input->id(), output_id("export.txt"));
  EXPECT_NE(input->id(), output_id("other.txt"));
  EXPECT_NE(output_id("other.txt"), output_id("new.txt"));
#ifdef _WIN32  // names that differ in case only reach the same file there
  EXPECT_EQ(input->id(), output_id("EXPORT.TXT"));
#else
  std::filesystem::create_hard_link("export.txt", "hard_link.txt");
  EXPECT_EQ(input->id(), output_id("hard_link.txt"));
#endif
  EXPECT_EQ(read_file("export.txt"), "1001;1;2024;a\n") << "opened for replace, never cut";
}

TEST(OpenedFiles, ASummaryKeepsItsContentUntilItIsCut) {
  TempDir dir;
  write_file("Zusammenfassung_1_1_2024.txt", "an older and longer content");
  auto file = OutputFile::open_for_replace("Zusammenfassung_1_1_2024.txt");
  ASSERT_TRUE(file) << file.error().debug();
  EXPECT_EQ(read_file("Zusammenfassung_1_1_2024.txt"), "an older and longer content");
  ASSERT_TRUE(file->truncate());
  ASSERT_TRUE(file->write_all("new"));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(read_file("Zusammenfassung_1_1_2024.txt"), "new");
}

TEST(OpenedFiles, AListedFileThatBecameADirectoryIsThatFilesError) {
  TempDir dir;
  write_file("export.txt", "1001;1;2024;a\n");
  auto input = open_listed("export.txt", [] {
    std::filesystem::remove("export.txt");
    std::filesystem::create_directory("export.txt");
  });
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error().kind(), IoErrorKind::IsADirectory);
  EXPECT_EQ(input.error().display(), "is a directory");
}

// What another program does to an input between its open and its read
// is seen in the size and the time of last change that the system reports
// after the read: the file is refused whole, on each platform.
TEST(OpenedFiles, AnInputChangedBetweenItsOpenAndItsReadIsRefused) {
  namespace fs = std::filesystem;
  const std::string content = "1001;1;2024;a\n1001;1;2024;b\n";
  const auto later = [](fs::file_time_type::duration by) {
    return [by] { fs::last_write_time("export.txt", fs::last_write_time("export.txt") + by); };
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    bool refused;
  };
  const Case cases[] = {
      {"left as it is", [] {}, false},
      {"read by another program", [] { (void)read_file("export.txt"); }, false},
      {"shrank", [] { write_file("export.txt", "1001;1;2024;a\n"); }, true},
      {"grew", [] { std::ofstream("export.txt", std::ios::binary | std::ios::app) << "1001;1"; },
       true},
      {"the same bytes, a second later", later(std::chrono::seconds(1)), true},
#ifndef _WIN32  // Windows keeps 100 ns steps, and its C runtime sets whole seconds
      {"the same bytes, a nanosecond later", later(std::chrono::nanoseconds(1)), true},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file("export.txt", content);
    auto input = open_listed("export.txt");
    ASSERT_TRUE(input) << input.error().debug();
    c.change();
    const auto read = input->read_whole();
    if (c.refused) {
      ASSERT_FALSE(read) << "read: " << *read;
      EXPECT_EQ(read.error().debug(),
                R"(Error { kind: Interrupted, message: "the file changed while it was read" })");
    } else {
      ASSERT_TRUE(read) << read.error().debug();
      EXPECT_EQ(*read, content);
    }
  }
}

}  // namespace
}  // namespace converter::platform
