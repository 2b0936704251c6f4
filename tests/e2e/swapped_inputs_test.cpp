// An input that is swapped for something else between the listing and its
// open is that file's error: a symbolic link in its place is not followed, a
// pipe is not waited on, a directory is not read. The tool is held right
// before its open of the file (strace interrupts the open and stops it; the
// tool makes the open again once it goes on) while the test swaps the file.
#include <gtest/gtest.h>

#ifndef _WIN32  // strace, signals, FIFOs and symbolic links are POSIX here

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/faults.hpp"
#include "support/files.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

TEST(SwappedInputs, WhatTookAListedFilesPlaceIsNotRead) {
  if (!faults::strace_can_inject()) {
    GTEST_SKIP() << "strace is missing or may not trace here; it holds the open for the swap";
  }
  struct Case {
    std::string name;
    // Makes the replacement at `replacement` (outside the tree), given a
    // valid export `foreign` outside the tree.
    std::function<void(const fs::path& replacement, const fs::path& foreign)> make;
    std::string warning;
    bool (*still_there)(const fs::path& swapped);
  };
  const std::vector<Case> cases = {
      {"a symbolic link to another export",
       [](const fs::path& replacement, const fs::path& foreign) {
         fs::create_symlink(foreign, replacement);
       },
       R"(Os { code: 40, kind: FilesystemLoop, message: "Too many levels of symbolic links" })",
       [](const fs::path& swapped) { return fs::is_symlink(swapped); }},
      {"a pipe that nobody writes to",
       [](const fs::path& replacement, const fs::path&) {
         ASSERT_EQ(::mkfifo(replacement.c_str(), 0644), 0);
       },
       R"(Error { kind: InvalidInput, message: "not a regular file" })",
       [](const fs::path& swapped) { return fs::is_fifo(swapped); }},
      {"a directory",
       [](const fs::path& replacement, const fs::path&) {
         write_file(replacement / "inner.txt", "1003;3;2024;innen\n");
       },
       R"(Error { kind: IsADirectory, message: "is a directory" })",
       [](const fs::path& swapped) { return fs::is_directory(swapped); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir outside(TempDir::CurrentDir::Keep);
    const fs::path foreign = outside.path() / "foreign.txt";
    const fs::path replacement = outside.path() / "replacement";
    write_file(foreign, "1002;3;2024;fremd\n");
    c.make(replacement, foreign);
    write_file(dir.path() / "export.txt", "1001;3;2024;a\n");
    write_file(dir.path() / "swapped.txt", "1001;3;2024;b\n");
    const std::map<std::string, FileState> others_before = [&] {
      auto inputs = snapshot_inputs(dir.path());
      inputs.erase("swapped.txt");
      return inputs;
    }();

    RunResult result;
    {
      // A directory cannot be renamed over a file: the file goes first.
      faults::HeldBeforeCall swap("openat", "swapped.txt", [&] {
        fs::remove(dir.path() / "swapped.txt");
        fs::rename(replacement, dir.path() / "swapped.txt");
      });
      result = run_sage(dir.path(), swap.prefix());
      ASSERT_TRUE(swap.action_ran()) << "the run never came to open swapped.txt";
    }
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(c.still_there(dir.path() / "swapped.txt"));
    EXPECT_EQ(read_file(foreign), "1002;3;2024;fremd\n");
    auto others_after = snapshot_inputs(dir.path());
    others_after.erase("swapped.txt/inner.txt");
    EXPECT_EQ(others_after, others_before);

    EXPECT_EQ(summaries(dir.path()),
              (std::map<std::string, std::string>{
                  {"Zusammenfassung_1001_3_2024.txt", crlf_lines({"1001;3;2024;a"})}}));
    const ExpectedLog expected{
        .files = {read_block("export.txt", 1), unreadable_block("swapped.txt", c.warning)},
        .entries = 1,
        .groups = {group_line("1001", "3", "2024", 1)},
        .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1)}};
    EXPECT_EQ(canonical(messages(result.out)), expected.messages());
    EXPECT_EQ(result.out, read_file(dir.path() / "log.txt"));
  }
}

// A folder swapped for a link to another folder between the listing and its
// open is not entered: the exports the link leads to are no part of the tree.
// A link opened as a folder without following it is "not a directory".
TEST(SwappedInputs, FolderSwappedForALinkIsNotEntered) {
  if (!faults::strace_can_inject()) {
    GTEST_SKIP() << "strace is missing or may not trace here; it holds the open for the swap";
  }
  TempDir dir;
  TempDir outside(TempDir::CurrentDir::Keep);
  write_file(outside.path() / "foreign" / "export.txt", "1002;3;2024;fremd\n");
  write_file(dir.path() / "export.txt", "1001;3;2024;a\n");
  write_file(dir.path() / "sub" / "inner.txt", "1003;3;2024;innen\n");

  RunResult result;
  {
    faults::HeldBeforeCall swap("openat", "sub", [&] {
      fs::rename(dir.path() / "sub", outside.path() / "moved");
      fs::create_directory_symlink(outside.path() / "foreign", dir.path() / "sub");
    });
    result = run_sage(dir.path(), swap.prefix());
    ASSERT_TRUE(swap.action_ran()) << "the run never came to open sub";
  }
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "sub"));
  EXPECT_EQ(read_file(outside.path() / "foreign" / "export.txt"), "1002;3;2024;fremd\n");
  EXPECT_EQ(summaries(dir.path()),
            (std::map<std::string, std::string>{
                {"Zusammenfassung_1001_3_2024.txt", crlf_lines({"1001;3;2024;a"})}}));
  const ExpectedLog expected{
      .files = {read_block("export.txt", 1)},
      .entries = 1,
      .groups = {group_line("1001", "3", "2024", 1)},
      .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1)},
      .skipped_directories = {skipped_directory_line(
          "./sub", R"(Os { code: 20, kind: NotADirectory, message: "Not a directory" })")}};
  EXPECT_EQ(canonical(messages(result.out)), expected.messages());
  EXPECT_EQ(result.out, read_file(dir.path() / "log.txt"));
}

}  // namespace
}  // namespace test_support::e2e

#endif  // _WIN32
