// What the seam's opened files report: the identity that tells a summary
// that reaches one of the run's inputs or an earlier summary, a summary
// opened without losing its content until it is cut, a listed file that
// turned into a directory before it was opened, and an input that changed
// after its open.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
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
    if (!*next || (*next)->listed().name != name) continue;
    EXPECT_EQ((*next)->listed().type, DirEntry::Type::File);
    if (before_open) before_open();
    return (*next)->open();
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
  // Closed before any summary is opened, as in a run: on Windows no file is
  // opened for writing while it is open as an input.
  const FileId input = [] {
    auto opened = open_listed("export.txt");
    EXPECT_TRUE(opened) << opened.error().debug();
    return opened ? opened->id() : FileId{};
  }();
  ASSERT_TRUE(input.known);
  EXPECT_EQ(input, output_id("export.txt"));
  EXPECT_NE(input, output_id("other.txt"));
  EXPECT_NE(output_id("other.txt"), output_id("new.txt"));
#ifdef _WIN32  // names that differ in case only reach the same file there
  EXPECT_EQ(input, output_id("EXPORT.TXT"));
#else
  std::filesystem::create_hard_link("export.txt", "hard_link.txt");
  EXPECT_EQ(input, output_id("hard_link.txt"));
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
// after the read: the file is refused whole. On Windows no other program
// may write an input while it is open: a change of its bytes fails there,
// and the read gives the file as it was; a change of its time alone is
// allowed and seen as on POSIX.
TEST(OpenedFiles, AnInputChangedBetweenItsOpenAndItsReadIsRefused) {
  namespace fs = std::filesystem;
  const std::string content = "1001;1;2024;a\n1001;1;2024;b\n";
  const auto later = [](fs::file_time_type::duration by) {
#ifdef _WIN32
    // Through a handle for the file's attributes only, as a program that
    // touches nothing but the time opens it: the C runtime's way opens the
    // file for writing.
    return [by] {
      const HANDLE file = ::CreateFileW(L"export.txt", FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
      FILETIME written{};
      EXPECT_TRUE(::GetFileTime(file, nullptr, nullptr, &written));
      ULARGE_INTEGER ticks{{written.dwLowDateTime, written.dwHighDateTime}};
      ticks.QuadPart += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count() / 100;
      written = {ticks.LowPart, ticks.HighPart};
      EXPECT_TRUE(::SetFileTime(file, nullptr, nullptr, &written));
      ::CloseHandle(file);
    };
#else
    return [by] { fs::last_write_time("export.txt", fs::last_write_time("export.txt") + by); };
#endif
  };
  const auto append = [] {
    std::ofstream out("export.txt", std::ios::binary | std::ios::app);
    if (!(out << "1001;1").flush()) throw std::runtime_error("cannot append to export.txt");
  };
  enum class Changes { Nothing, Bytes, TimeOnly };
  struct Case {
    const char* name;
    std::function<void()> change;
    Changes changes;
  };
  const Case cases[] = {
      {"left as it is", [] {}, Changes::Nothing},
      {"read by another program", [] { (void)read_file("export.txt"); }, Changes::Nothing},
      {"shrank", [] { write_file("export.txt", "1001;1;2024;a\n"); }, Changes::Bytes},
      {"grew", append, Changes::Bytes},
      {"the same bytes, a second later", later(std::chrono::seconds(1)), Changes::TimeOnly},
#ifndef _WIN32  // Windows keeps 100 ns steps, and its C runtime sets whole seconds
      {"the same bytes, a nanosecond later", later(std::chrono::nanoseconds(1)), Changes::TimeOnly},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file("export.txt", content);
    auto input = open_listed("export.txt");
    ASSERT_TRUE(input) << input.error().debug();
#ifdef _WIN32
    if (c.changes == Changes::Bytes) {
      EXPECT_THROW(c.change(), std::runtime_error);
    } else {
      c.change();
    }
    const bool refused = c.changes == Changes::TimeOnly;
#else
    c.change();
    const bool refused = c.changes != Changes::Nothing;
#endif
    const auto read = input->read_whole();
    if (refused) {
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
