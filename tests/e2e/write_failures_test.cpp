// A summary file that cannot be written ends the run with exit status 1 and
// the I/O error's report; summaries written before it stay complete, no
// group after it is written, and the blocked name keeps what it held, or
// only the whole lines written before the failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/system.hpp"
#else
#include <sys/stat.h>

#include <cerrno>

#include "support/faults.hpp"
#include "support/unprivileged.hpp"
#endif
#include "support/blocked_summary.hpp"
#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

// What a row needs beyond a fresh folder; a row whose need cannot be met
// here is left out.
enum class Needs {
  nothing,
  strace,      // the prefix injects a failing call
  attributes,  // a file system that takes chattr +i; the blocked file is made immutable
  nobody,      // the tree is handed to an ordinary user, who runs the tool
};

struct Blocker {
  std::string name;
  Needs needs;
  // Prepares the folder `dir` before the run.
  std::function<void(const fs::path& dir)> prepare;
  // The command prefix for a run in `dir`.
  std::function<std::vector<std::string>(const fs::path& dir)> prefix;
  std::string cause;
  Existing existed;  // whether the writer finds the name taken
  // The blocked name after the run: as it was, or its whole lines only.
  std::function<void(const fs::path& blocked)> expect_blocked;
  // Modes applied after the hand-over to the ordinary user.
  std::map<fs::path, fs::perms> modes = {};
  // The other summaries there before the run, by name.
  std::map<std::string, std::string> before = {};
};

std::vector<std::string> no_prefix(const fs::path&) {
  return {};
}

#ifndef _WIN32
const std::string OLD_SUMMARY = std::string(300, 'o') + "\r\n";

void nothing(const fs::path&) {}

void old_summary(const fs::path& dir) {
  write_file(dir / BLOCKED, OLD_SUMMARY);
}

void keeps_the_old_summary(const fs::path& blocked) {
  EXPECT_EQ(read_file(blocked), OLD_SUMMARY);
}

void absent(const fs::path& blocked) {
  EXPECT_FALSE(fs::exists(fs::symlink_status(blocked)));
}

// The summary takes no byte from the start of its line `line` on: its write
// fails with `error` (e.g. ENOSPC, a full disk), and the lines before it
// stay.
Blocker failing_write(int line, int error, const std::string& error_name,
                      const std::string& cause) {
  return {"write of line " + std::to_string(line) + " fails with " + error_name,
          Needs::nothing,
          nothing,
          [line, error](const fs::path& dir) {
            return faults::writes_fail_from(dir / BLOCKED,
                                            summary_bytes(BLOCKED_GROUP, line - 1).size(), error);
          },
          cause,
          Existing::no,
          [line](const fs::path& blocked) {
            EXPECT_EQ(read_file(blocked), summary_bytes(BLOCKED_GROUP, line - 1));
          }};
}

// A call on the existing summary fails with EIO before anything is written.
Blocker failing_on_the_old_summary(const std::string& syscall, const std::string& name) {
  return {name,
          Needs::strace,
          old_summary,
          [syscall](const fs::path& dir) { return faults::inject(syscall, "EIO", dir / BLOCKED); },
          "Input/output error (os error 5)",
          Existing::yes,
          keeps_the_old_summary};
}
#endif

TEST(WriteFailures, FirstSummaryThatCannotBeWrittenEndsTheRun) {
  const auto empty_directory = [](const fs::path& blocked) {
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(blocked)));
    EXPECT_TRUE(fs::is_empty(blocked));
  };
  const std::vector<Blocker> blockers = {
#ifdef _WIN32  // a directory is "access denied" there, in the system's words
      {"a directory in its place", Needs::nothing,
       [](const fs::path& dir) { fs::create_directory(dir / BLOCKED); }, no_prefix,
       converter::platform::os_error(5).display(), Existing::yes, empty_directory},
#else
      {"a directory in its place", Needs::nothing,
       [](const fs::path& dir) { fs::create_directory(dir / BLOCKED); }, no_prefix,
       "Is a directory (os error 21)", Existing::yes, empty_directory},
      {"a link to /dev/full", Needs::nothing,
       [](const fs::path& dir) {
         ASSERT_TRUE(fs::is_character_file("/dev/full"));
         fs::create_symlink("/dev/full", dir / BLOCKED);
       },
       no_prefix, "No space left on device (os error 28)", Existing::yes,
       [](const fs::path& blocked) { EXPECT_EQ(fs::read_symlink(blocked), "/dev/full"); }},
      {"a link into a missing directory", Needs::nothing,
       [](const fs::path& dir) { fs::create_symlink("missing/summary.txt", dir / BLOCKED); },
       no_prefix, "No such file or directory (os error 2)", Existing::no,
       [](const fs::path& blocked) {
         EXPECT_EQ(fs::read_symlink(blocked), "missing/summary.txt");
         EXPECT_FALSE(fs::exists(blocked.parent_path() / "missing"));
       }},
      // Nobody reads the pipe: an open that waited for a reader would hang.
      {"a pipe that nobody reads", Needs::nothing,
       [](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / BLOCKED).c_str(), 0644), 0); },
       no_prefix, "No such device or address (os error 6)", Existing::yes,
       [](const fs::path& blocked) { EXPECT_TRUE(fs::is_fifo(blocked)); }},
      // The tool opens the summary by its bare name; strace matches that text.
      {"the open refused by the system", Needs::strace, nothing,
       [](const fs::path&) { return faults::inject("openat", "EACCES", BLOCKED); },
       "Permission denied (os error 13)", Existing::no, absent},
      {"an immutable old summary (chattr +i)", Needs::attributes, old_summary, no_prefix,
       "Operation not permitted (os error 1)", Existing::yes, keeps_the_old_summary},
      // log.txt and the other summaries exist and stay writable: only the
      // blocked one, which is new, cannot be made.
      {"a read-only folder, as an ordinary user",
       Needs::nobody,
       [](const fs::path& dir) {
         write_file(dir / "log.txt", "");
         for (int group = 0; group < GROUP_COUNT; ++group) {
           if (group != BLOCKED_GROUP) write_file(dir / summary_name(group), OLD_SUMMARY);
         }
       },
       [](const fs::path&) { return AS_NOBODY; },
       "Permission denied (os error 13)",
       Existing::no,
       absent,
       {{".", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec}},
       {{summary_name(0), OLD_SUMMARY},
        {summary_name(1), OLD_SUMMARY},
        {summary_name(3), OLD_SUMMARY}}},
      // The old summary is checked and cut before anything is written: when
      // either fails, it is not written over.
      failing_on_the_old_summary("statx", "the old summary's identity cannot be read"),
      {"the old summary can be cut neither open nor by opening it again", Needs::nothing,
       old_summary,
       [](const fs::path& dir) { return faults::cut_fails_both_ways(dir / BLOCKED, EACCES); },
       "Input/output error (os error 5)", Existing::yes, keeps_the_old_summary},
      failing_write(1, ENOSPC, "ENOSPC", "No space left on device (os error 28)"),
      failing_write(2, ENOSPC, "ENOSPC", "No space left on device (os error 28)"),
      failing_write(3, ENOSPC, "ENOSPC", "No space left on device (os error 28)"),
      failing_write(2, EIO, "EIO", "Input/output error (os error 5)"),
      {"a write that writes nothing", Needs::strace, nothing,
       [](const fs::path& dir) { return faults::returning("write", 0, dir / BLOCKED); },
       "failed to write whole buffer", Existing::no,
       [](const fs::path& blocked) { EXPECT_EQ(read_file(blocked), ""); }},
      // NFS reports a write that failed on the server at the close.
      {"the close fails (EIO)", Needs::strace, nothing,
       [](const fs::path& dir) { return faults::inject("close", "EIO", dir / BLOCKED); },
       "Input/output error (os error 5)", Existing::no, [](const fs::path&) {}},
#endif
  };
  static_assert(BLOCKED_GROUP == 2, "the read-only folder row lists the other groups");
  for (const Blocker& c : blockers) {
    SCOPED_TRACE(c.name);
    std::optional<TempDir> temp;
#ifndef _WIN32
    if (c.needs == Needs::strace && !faults::strace_can_inject()) continue;
    if (c.needs == Needs::nobody && !why_nobody_is_unavailable().empty()) continue;
    std::optional<faults::AttributeCapableDir> capable;
    if (c.needs == Needs::attributes) capable.emplace();
    if (capable && capable->path().empty()) continue;  // tmpfs and overlay refuse chattr +i
    const fs::path dir = capable ? capable->path() : temp.emplace().path();
#else
    const fs::path dir = temp.emplace().path();
#endif
    write_groups_input(dir);
    c.prepare(dir);
#ifndef _WIN32
    const std::optional<faults::ImmutableFile> immutable =
        c.needs == Needs::attributes ? faults::ImmutableFile::make(dir / BLOCKED) : std::nullopt;
    if (c.needs == Needs::attributes) {
      ASSERT_TRUE(immutable.has_value());
    }
    if (c.needs == Needs::nobody) chown_tree(dir, UNPRIVILEGED_ID, UNPRIVILEGED_ID);
#endif
    for (const auto& [path, mode] : c.modes) fs::permissions(dir / path, mode);

    const SageRun run = run_checked(dir, c.prefix(dir));
    expect_writing_stopped_at_blocked(dir, run, c.cause, c.existed, c.before);
    c.expect_blocked(dir / BLOCKED);
  }
}

#ifndef _WIN32
// A line longer than the writer copies (1 MiB) goes out in two requests,
// itself and then its CR LF. A write of either that fails ends the run, and
// the summary keeps the whole line before the long one, and nothing of it;
// once both are written, the long line is a whole line like any other.
struct LongLineExport {
  TempDir dir;
  const std::string first_line = "1001;3;2024;a";
  const std::string long_line = "1001;3;2024;" + std::string(std::size_t{2} << 20, 'x');
  const std::string last_line = "1001;3;2024;z";
  const std::string name = "Zusammenfassung_1001_3_2024.txt";
  // Where the long line begins in the summary, and where the last one.
  const std::size_t long_line_at = first_line.size() + 2;
  const std::size_t last_line_at = long_line_at + long_line.size() + 2;

  // The export: the first line and the long one, and the last line when
  // `with_last_line`.
  explicit LongLineExport(bool with_last_line = false) {
    write_file(dir.path() / "export.txt",
               first_line + "\n" + long_line + "\n" + (with_last_line ? last_line + "\n" : ""));
  }
  fs::path summary() const { return dir.path() / name; }

  // The run ended with the disk full, and the summary holds `kept`.
  void expect_ended_keeping(const SageRun& run, const std::string& kept) const {
    EXPECT_EQ(run.result.exit_status, 1);
    EXPECT_EQ(run.result.err, io_error_report("No space left on device (os error 28)"));
    const std::vector<Block> blocks = writer_blocks(run.log);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], Block{"Writing to file " + name});
    EXPECT_EQ(read_file(summary()), kept);
  }
  void expect_long_line_taken_back(const SageRun& run) const {
    expect_ended_keeping(run, first_line + "\r\n");
  }
};

// The disk is full right behind the long line: its line end cannot be
// written, and the line is taken back out as well.
TEST(WriteFailures, ALongLineWhoseLineEndCannotBeWrittenIsTakenBackOut) {
  const LongLineExport input;
  input.expect_long_line_taken_back(run_checked(
      input.dir.path(), faults::writes_fail_from(
                            input.summary(), input.long_line_at + input.long_line.size(), ENOSPC)));
}

// The disk is full inside the line after the long one: the summary keeps
// the long line whole.
TEST(WriteFailures, ALineThatFailsAfterALongOneKeepsTheLongLine) {
  const LongLineExport input(true);
  input.expect_ended_keeping(
      run_checked(input.dir.path(),
                  faults::writes_fail_from(input.summary(), input.last_line_at + 3, ENOSPC)),
      input.first_line + "\r\n" + input.long_line + "\r\n");
}

// The disk is full for one write, in the middle of the long line: the run
// ends there, though the system would take the line end right after.
TEST(WriteFailures, AFailureInsideALongLineEndsTheRunThoughTheLineEndCouldBeWritten) {
  const LongLineExport input;
  input.expect_long_line_taken_back(
      run_checked(input.dir.path(),
                  faults::write_fails_once_at(
                      input.summary(), input.long_line_at + input.long_line.size() / 2, ENOSPC)));
}
#endif

}  // namespace
}  // namespace test_support::e2e
