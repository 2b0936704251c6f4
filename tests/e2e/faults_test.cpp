// Faults injected into whole runs of the tool: failing and interrupted system
// calls (through strace), a log file that cannot be written, unreadable
// inputs, a low descriptor limit and very large inputs. Whatever fails, no
// input changes. (Summaries that cannot be written: write_failures_test.)
#include <gtest/gtest.h>

#ifndef _WIN32  // strace, FIFOs, chattr and descriptor limits are POSIX only

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/blocked_summary.hpp"
#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/faults.hpp"
#include "support/files.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"
#include "support/vm_peak.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;
using faults::inject;

#define REQUIRE_STRACE()                                                                \
  if (!faults::strace_can_inject()) {                                                   \
    GTEST_SKIP() << "strace is missing or may not trace here; it injects the failures"; \
  }

// A call that a signal interrupted (EINTR) has done nothing yet: it is made
// again, and the run ends as if it had never been interrupted. A close is
// not made again (the descriptor is gone either way), and not a failure.
TEST(Faults, InterruptedCallsAreMadeAgain) {
  REQUIRE_STRACE();
  struct Case {
    std::string name;
    std::vector<std::string> (*prefix)(const fs::path& dir);
    bool old_summary;  // the first group's summary exists before the run
  };
  const std::vector<Case> cases = {
      {"the write of a summary's second line",
       [](const fs::path& dir) {
         return faults::write_interrupted_at(dir / summary_name(0), summary_bytes(0, 1).size());
       },
       false},
      {"the first read of the input",
       [](const fs::path& dir) { return inject("read", "EINTR", dir / "sub" / "export.txt", "1"); },
       false},
      // Calls that take a name are matched on the text the tool passes.
      {"the open of the input",
       [](const fs::path&) { return inject("openat", "EINTR", "export.txt", "1"); }, false},
      {"the open of a summary",
       [](const fs::path&) { return inject("openat", "EINTR", summary_name(0), "1"); }, false},
      {"the cut of an old summary",
       [](const fs::path& dir) { return inject("ftruncate", "EINTR", dir / summary_name(0), "1"); },
       true},
      {"the close of a summary",
       [](const fs::path& dir) { return inject("close", "EINTR", dir / summary_name(0)); }, false},
      {"the first write of log.txt",
       [](const fs::path& dir) { return inject("write", "EINTR", dir / "log.txt", "1"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_groups_input(dir.path());
    if (c.old_summary) write_file(dir.path() / summary_name(0), std::string(300, 'o') + "\r\n");

    const SageRun run = run_checked(dir.path(), c.prefix(dir.path()));
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.err, "");
    ExpectedLog expected = groups_input_log();
    std::map<std::string, std::string> expected_files;
    for (int group = 0; group < GROUP_COUNT; ++group) {
      const Existing existed = group == 0 && c.old_summary ? Existing::yes : Existing::no;
      expected.written.push_back(written_block(summary_name(group), LINES_PER_GROUP, existed));
      expected_files[summary_name(group)] = summary_bytes(group);
    }
    EXPECT_EQ(canonical(run.log), expected.messages());
    EXPECT_EQ(summaries(dir.path()), expected_files);
  }
}

// ---------------------------------------------------------------------------
// The log file: its failures are reported and the run goes on.

TEST(Faults, LogFileThatCannotBeWrittenIsReportedAndTheRunCompletes) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> prepare;
    // The command prefix that makes calls on log.txt fail; none when empty.
    std::function<std::vector<std::string>(const fs::path& dir)> failing;
    std::string report;
    bool report_per_line;  // else one report per failed buffer write
  };
  const auto old_log = [](const fs::path& dir) {
    write_file(dir / "log.txt", std::string(20000, 'o') + "\n");
  };
  // Calls on the open file match its full name, an open the name the tool
  // passes.
  const auto traced = [](std::vector<faults::Injection> calls) {
    return [calls](const fs::path& dir) {
      return faults::inject_all(calls, {dir / "log.txt", "log.txt"});
    };
  };
  const std::string loop =
      "cannot write a line to log.txt: Too many levels of symbolic links (os error 40)";
  std::vector<Case> cases = {
      {"a directory named log.txt",
       [](const fs::path& dir) { fs::create_directory(dir / "log.txt"); },
       {},
       "cannot write a line to log.txt: Is a directory (os error 21)",
       true},
      {"log.txt is a link to /dev/full",
       [](const fs::path& dir) { fs::create_symlink("/dev/full", dir / "log.txt"); },
       {},
       loop,
       true},
      {"log.txt is a pipe that nobody reads",
       [](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "log.txt").c_str(), 0644), 0); },
       {},
       "cannot write a line to log.txt: No such device or address (os error 6)",
       true},
      {"every write to log.txt fails", [](const fs::path&) {}, traced({{"write", "EIO"}}),
       "cannot write to log.txt: Input/output error (os error 5)", false},
      // An old log that cannot be cut would show its rest behind this run's
      // lines: the log is unavailable instead.
      {"an old log.txt can be cut neither open nor by opening it again", old_log,
       [](const fs::path& dir) { return faults::cut_fails_both_ways(dir / "log.txt", EACCES); },
       "cannot write a line to log.txt: Input/output error (os error 5)", true},
      // What the locked log.txt is cannot be told: the old log is not cut,
      // and so not written either.
      {"the identity of the locked log.txt cannot be told", old_log,
       [](const fs::path& dir) { return faults::status_fails_once_locked(dir / "log.txt", EIO); },
       "cannot write a line to log.txt: Input/output error (os error 5)", true},
      {"closing log.txt fails", [](const fs::path&) {}, traced({{"close", "EIO"}}),
       "cannot close log.txt: Input/output error (os error 5)", false},
      // The log is never written through a link or into a file that has
      // other names: an export or a summary there would be lost.
      {"log.txt is a link to an input",
       [](const fs::path& dir) { fs::create_symlink("sub/export.txt", dir / "log.txt"); },
       {},
       loop,
       true},
      {"log.txt is a hard link to an input",
       [](const fs::path& dir) { fs::create_hard_link(dir / "sub/export.txt", dir / "log.txt"); },
       {},
       "cannot write a line to log.txt: the file has other names (hard links)",
       true},
      {"log.txt is a link to a summary name",
       [](const fs::path& dir) { fs::create_symlink(summary_name(0), dir / "log.txt"); },
       {},
       loop,
       true},
  };
  // A device node left where log.txt belongs opens without error, and the
  // log would vanish into it; only where this process may make one.
  const auto make_null_device = [](const fs::path& at) {
    return ::mknod(at.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  };
  if (TempDir probe; make_null_device(probe.path() / "device")) {
    cases.push_back({"log.txt is a character device",
                     [&](const fs::path& dir) { ASSERT_TRUE(make_null_device(dir / "log.txt")); },
                     {},
                     "cannot write a line to log.txt: not a regular file",
                     true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::vector<std::string> prefix =
        c.failing ? c.failing(dir.path()) : std::vector<std::string>{};
    if (!prefix.empty() && prefix.front() == "strace" && !faults::strace_can_inject()) continue;
    write_groups_input(dir.path());
    c.prepare(dir.path());
    const auto inputs_before = snapshot_inputs(dir.path());
    const auto log_before = fs::symlink_status(dir.path() / "log.txt").type();
    const std::string log_bytes_before =
        log_before == fs::file_type::regular ? read_file(dir.path() / "log.txt") : "";

    const RunResult result = run_sage(dir.path(), prefix);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(snapshot_inputs(dir.path()), inputs_before);
    if (log_before != fs::file_type::not_found) {
      EXPECT_EQ(fs::symlink_status(dir.path() / "log.txt").type(), log_before);
    }
    // A log that was never opened is left as it was.
    if (c.report_per_line && log_before == fs::file_type::regular) {
      EXPECT_EQ(read_file(dir.path() / "log.txt"), log_bytes_before);
    }

    // The standard output still has every line of the run.
    ExpectedLog expected = groups_input_log();
    for (int group = 0; group < GROUP_COUNT; ++group) {
      expected.written.push_back(written_block(summary_name(group), LINES_PER_GROUP));
    }
    const std::vector<std::string> out = messages(result.out);
    EXPECT_EQ(canonical(out), expected.messages());
    std::map<std::string, std::string> expected_files;
    for (int group = 0; group < GROUP_COUNT; ++group) {
      expected_files[summary_name(group)] = summary_bytes(group);
    }
    EXPECT_EQ(summaries(dir.path()), expected_files);

    // Each failure is reported once: per line when the file never opened,
    // per buffer write (at least the final one) when writes fail.
    const std::vector<std::string> reports = messages(result.err);
    ASSERT_FALSE(reports.empty());
    for (const std::string& report : reports) EXPECT_EQ(report, "<no time>" + c.report);
    if (c.report_per_line) {
      EXPECT_EQ(reports.size(), out.size());
    } else {
      EXPECT_LE(reports.size(), out.size());
    }
  }
}

// ---------------------------------------------------------------------------
// Inputs that cannot be read or listed: skipped, and the run goes on.

TEST(Faults, InputThatCannotBeReadOrListedIsSkipped) {
  REQUIRE_STRACE();
  const std::string os_denied =
      "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }";
  const std::string os_io = "Os { code: 5, kind: Uncategorized, message: \"Input/output error\" }";
  struct Case {
    std::string name;
    std::vector<std::string> prefix;  // strace, failing one kind of call
    std::string warning;              // the file's or the folder's warning
    bool folder;                      // the folder is not listed
  };
  TempDir dir;
  const fs::path sub = dir.path() / "sub";
  const std::vector<Case> cases = {
      // Calls that take a name are matched on the text the tool passes: the
      // name, opened relative to its folder.
      {"open of the file refused", inject("openat", "EACCES", "export.txt"), os_denied, false},
      {"read of the file fails", inject("read", "EIO", sub / "export.txt"), os_io, false},
      {"status of the opened file fails", inject("statx", "EIO", sub / "export.txt"), os_io, false},
      {"open of the folder refused", inject("openat", "EACCES", "sub"), os_denied, true},
      {"listing the folder fails", inject("getdents64", "EIO", sub), os_io, true},
  };
  write_file(dir.path() / "top.txt", "1001;3;2024;oben\n");
  write_file(sub / "export.txt", "1002;3;2024;unten\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : summary_files(dir.path())) fs::remove(dir.path() / name);

    const SageRun run = run_checked(dir.path(), c.prefix);
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.err, "");
    ExpectedLog expected{.files = {read_block("top.txt", 1)},
                         .entries = 1,
                         .groups = {group_line("1001", "3", "2024", 1)},
                         .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1)}};
    if (c.folder) {
      expected.skipped_directories.push_back(skipped_directory_line("./sub", c.warning));
    } else {
      expected.files.push_back(unreadable_block("export.txt", c.warning));
    }
    EXPECT_EQ(canonical(run.log), expected.messages());
    EXPECT_EQ(summaries(dir.path()),
              (std::map<std::string, std::string>{
                  {"Zusammenfassung_1001_3_2024.txt", "1001;3;2024;oben\r\n"}}));
  }
}

TEST(Faults, PipeNamedLikeAnInputIsPassedOverWithoutWaiting) {
  TempDir dir;
  write_file(dir.path() / "export.txt", "1001;3;2024;a\n");
  fs::create_directory(dir.path() / "sub");
  ASSERT_EQ(::mkfifo((dir.path() / "sub" / "data.txt").c_str(), 0644), 0);

  // Nobody writes to the pipe: opening or reading it would wait forever,
  // and the run would hit the runner's time limit.
  const SageRun run = run_checked(dir.path());
  EXPECT_EQ(run.result.exit_status, 0);
  const ExpectedLog expected{.files = {read_block("export.txt", 1)},
                             .entries = 1,
                             .groups = {group_line("1001", "3", "2024", 1)},
                             .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1)}};
  EXPECT_EQ(canonical(run.log), expected.messages());
  EXPECT_TRUE(fs::is_fifo(dir.path() / "sub" / "data.txt"));
}

// Whether another process waits in a write to the pipe `pipe` (its status:
// Linux tells in /proc/<pid>/syscall the call a process waits in and its
// descriptor). Always true where /proc does not tell: then nothing waits.
bool writer_waits_on_pipe(const struct stat& pipe) {
  static const bool told = std::ifstream("/proc/self/syscall").good();
  if (!told) return true;
  const std::string self = std::to_string(::getpid());
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream syscall(process.path() / "syscall");
    long number = -1;
    std::string descriptor;
    if (!(syscall >> number >> descriptor) || number != SYS_write) continue;
    const fs::path fd = process.path() / "fd" / std::to_string(std::stol(descriptor, nullptr, 16));
    struct stat written {};
    if (::stat(fd.c_str(), &written) == 0 && written.st_dev == pipe.st_dev &&
        written.st_ino == pipe.st_ino) {
      return true;
    }
  }
  return false;
}

// A pipe at a summary name with a reader that is slower than the tool: the
// pipe's buffer fills long before the group is written, and the rest must
// wait for the reader instead of failing with EAGAIN.
TEST(Faults, PipeAtASummaryNameIsWrittenWhollyToASlowReader) {
  TempDir dir;
  std::string input;
  std::string summary;
  for (int line = 0; summary.size() <= 200 * 1024; ++line) {
    const std::string text = "1001;3;2024;Zeile " + std::to_string(line) + ";1234,56";
    input += text + "\n";
    summary += text + "\r\n";
  }
  const std::uint32_t lines =
      static_cast<std::uint32_t>(std::count(input.begin(), input.end(), '\n'));
  write_file(dir.path() / "export.txt", input);
  const fs::path pipe = dir.path() / "Zusammenfassung_1001_3_2024.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  // Open before the tool starts, so that the tool finds a reader there.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
  std::atomic<bool> run_ended{false};
  std::string received;
  struct stat pipe_status {};
  ASSERT_EQ(::fstat(reader, &pipe_status), 0);
  std::thread slow_reader([&] {
    // Nothing is read before the tool waits in a write to the full pipe,
    // however fast or slow either side runs.
    while (!run_ended && !writer_waits_on_pipe(pipe_status)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    char buffer[4096];
    // End of file before the tool has opened the pipe, or once it has closed
    // it and everything it wrote has been read: only then is the reader done.
    while (received.size() < summary.size()) {
      const ssize_t n = ::read(reader, buffer, sizeof buffer);
      if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
      if (n < 0 || (n == 0 && run_ended)) break;
      if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const SageRun run = run_checked(dir.path());
  run_ended = true;
  slow_reader.join();
  ::close(reader);

  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(received.size(), summary.size());
  EXPECT_TRUE(received == summary) << "the reader got other bytes";
  EXPECT_TRUE(fs::is_fifo(pipe));
  const ExpectedLog expected{
      .files = {read_block("export.txt", lines)},
      .entries = lines,
      .groups = {group_line("1001", "3", "2024", lines)},
      .written = {written_block("Zusammenfassung_1001_3_2024.txt", lines, Existing::yes)}};
  EXPECT_EQ(canonical(run.log), expected.messages());
}

// ---------------------------------------------------------------------------
// An input that grows while the run reads it (an export still being written,
// a log another program appends to) is read no further than its size at the
// open, and then skipped as changed. (Other changes while a file is read:
// changing_inputs_test.)

TEST(Faults, FileThatKeepsGrowingIsReadNoFurtherThanItsSizeAtTheOpen) {
  TempDir dir;
  const fs::path grow = dir.path() / "grow.txt";
  std::string lines;
  for (int line = 0; line < 1000; ++line) lines += "1001;3;2024;abc\n";
  write_file(grow, lines);
  // It grows by 1 GiB (a hole, which costs no disk) at the tool's first read
  // of it, made there by a preloaded library, so that the growth falls into
  // the read whatever the machine's load. The tool runs with 512 MiB of
  // address space beyond what a run over a small export takes (not under
  // AddressSanitizer, which reserves terabytes): a run that read on to the
  // end of the file would run out of it. (The log flusher's own malloc
  // arena, 128 MiB of address space that the measured run leaves out, fits.)
#ifdef __SANITIZE_ADDRESS__
  std::vector<std::string> prefix;
#else
  const long limit_kb = vm_peak::small_run_kb() + 512 * 1024;
  std::vector<std::string> prefix = {"prlimit", "--as=" + std::to_string(limit_kb * 1024), "--"};
#endif
  for (std::string& part : faults::change_on_read(grow, "truncate -s +1G grow.txt", 4096)) {
    prefix.push_back(std::move(part));
  }
  const RunResult result = run_sage(dir.path(), prefix);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  ASSERT_EQ(fs::file_size(grow), lines.size() + (std::uintmax_t{1} << 30)) << "it did not grow";
  const ExpectedLog expected{
      .files = {unreadable_block(
          "grow.txt",
          R"(Error { kind: Interrupted, message: "the file changed while it was read" })")},
      .entries = 0,
      .groups = {},
      .written = {}};
  EXPECT_EQ(canonical(messages(result.out)), expected.messages());
  EXPECT_EQ(summaries(dir.path()), (std::map<std::string, std::string>{}));
}

// ---------------------------------------------------------------------------
// Limits: descriptors, line length, number of files.

TEST(Faults, TreeDeeperThanTheDescriptorLimitIsWalkedCompletely) {
  constexpr int DEPTH = 60;
  TempDir dir;
  ExpectedLog expected;
  std::map<std::string, std::string> expected_files;
  fs::path level = dir.path();
  for (int depth = 0; depth < DEPTH; ++depth) {
    level /= "d";
    const std::string client = std::to_string(2000 + depth);
    write_file(level / "level.txt", client + ";3;2024;tief\n");
    expected.files.push_back(read_block("level.txt", 1));
    expected.groups.push_back(group_line(client, "3", "2024", 1));
    expected.written.push_back(written_block("Zusammenfassung_" + client + "_3_2024.txt", 1));
    expected_files["Zusammenfassung_" + client + "_3_2024.txt"] = client + ";3;2024;tief\r\n";
  }
  expected.entries = DEPTH;

  // 16 descriptors: the three standard ones, log.txt, one input and the
  // walk's own. One open listing per level would need 60. Descriptors that
  // the test runner leaves open are closed first, so that all 16 are the
  // tool's.
  const std::string limited =
      "for fd in /proc/self/fd/*; do fd=${fd##*/}; "
      "if [ \"$fd\" -gt 2 ]; then eval \"exec $fd>&-\"; fi; done; "
      "ulimit -n 16 && exec \"$0\"";
  const SageRun run = run_checked(dir.path(), {"bash", "-c", limited});
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(canonical(run.log), expected.messages());
  EXPECT_EQ(summaries(dir.path()), expected_files);
}

TEST(Faults, FiftyMegabyteLineIsCopiedExactly) {
  TempDir dir;
  std::string line = "1001;3;2024;";
  line.resize(50 * 1024 * 1024, 'x');
  line += ";Ende";
  write_file(dir.path() / "huge.txt", line + "\r\n");

  const SageRun run = run_checked(dir.path());
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  const ExpectedLog expected{.files = {read_block("huge.txt", 1)},
                             .entries = 1,
                             .groups = {group_line("1001", "3", "2024", 1)},
                             .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1)}};
  EXPECT_EQ(canonical(run.log), expected.messages());
  // Compared as a flag: a failure must not print 50 MB.
  const std::string summary = read_file(dir.path() / "Zusammenfassung_1001_3_2024.txt");
  EXPECT_EQ(summary.size(), line.size() + 2);
  EXPECT_TRUE(summary == line + "\r\n");
}

TEST(Faults, TwentyThousandSmallFilesAreAllRead) {
  constexpr int FILES = 20000;
  constexpr int FOLDERS = 20;
  constexpr int GROUPS = 50;
  TempDir dir;
  ExpectedLog expected;
  std::map<std::string, std::multiset<std::string>> expected_lines;
  for (int file = 0; file < FILES; ++file) {
    const std::string client = std::to_string(3000 + file % GROUPS);
    const std::string line = client + ";3;2024;file " + std::to_string(file);
    write_file(dir.path() / ("f" + std::to_string(file % FOLDERS)) /
                   ("export_" + std::to_string(file) + ".txt"),
               line + "\n");
    expected.files.push_back(read_block("export_" + std::to_string(file) + ".txt", 1));
    expected_lines["Zusammenfassung_" + client + "_3_2024.txt"].insert(line);
  }
  expected.entries = FILES;
  for (int group = 0; group < GROUPS; ++group) {
    const std::string client = std::to_string(3000 + group);
    expected.groups.push_back(group_line(client, "3", "2024", FILES / GROUPS));
    expected.written.push_back(
        written_block("Zusammenfassung_" + client + "_3_2024.txt", FILES / GROUPS));
  }

  const SageRun run = run_checked(dir.path());
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_TRUE(canonical(run.log) == expected.messages()) << "the log differs";

  // Lines of one group come in walk order, which the system decides.
  std::map<std::string, std::multiset<std::string>> lines;
  for (const auto& [name, bytes] : summaries(dir.path())) {
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(line.ends_with('\r'));
      line.pop_back();
      lines[name].insert(line);
    }
  }
  EXPECT_TRUE(lines == expected_lines) << "the summaries differ";
}

// Two refused files, each a single line without a header as large as the
// file (a leftover of a crash): each one's text is let go once it is
// refused, before the next is read, so that the run needs the memory of one
// of them, not of both. The tool runs with an address space that holds, on
// top of what a run over a small export takes, one of them with half its
// size to spare, but not two.
TEST(Faults, RefusedFilesAreLetGoBeforeTheNextIsRead) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
#endif
  constexpr std::size_t FILE_BYTES = std::size_t{128} << 20;
  TempDir dir;
  ExpectedLog expected{.files = {}, .entries = 0, .groups = {}, .written = {}};
  for (const std::string name : {"crash_a.txt", "crash_b.txt"}) {
    write_file(dir.path() / name, std::string(FILE_BYTES, 'x'));
    expected.files.push_back(
        {"Reading file " + name, std::string(SKIPPING) + "Line is invalid \"" +
                                     std::string(1000, 'x') + "\xE2\x80\xA6\" (" +
                                     std::to_string(FILE_BYTES - 1000) + " more bytes)"});
  }

  TempDir records(TempDir::CurrentDir::Keep);
  const long limit_kb =
      vm_peak::small_run_kb() + static_cast<long>(FILE_BYTES + FILE_BYTES / 2) / 1024;
  const SageRun run =
      run_checked(dir.path(), vm_peak::recorded(records.path() / "limited", limit_kb));
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(canonical(run.log), expected.messages());
  EXPECT_EQ(summaries(dir.path()), (std::map<std::string, std::string>{}));
}

// Each line of a summary reaches the system with its CR LF in one write
// request (on a FUSE mount one request per line; a run killed between two
// writes would leave a line without its end), up to lines of 1 MiB, which
// are copied for it; a longer line goes as itself and then its CR LF.
TEST(Faults, EachSummaryLineUpToOneMebibyteIsOneWrite) {
  REQUIRE_STRACE();
  constexpr std::size_t MIB = std::size_t{1} << 20;
  struct Case {
    std::size_t line_bytes;
    std::vector<std::size_t> writes;  // the sizes of the summary's write requests
  };
  const std::vector<Case> cases = {
      {300, {302}},
      {70000, {70002}},
      {MIB, {MIB + 2}},
      {MIB + 1, {MIB + 1, 2}},
  };
  TempDir dir;
  TempDir trace_dir(TempDir::CurrentDir::Keep);
  const fs::path trace = trace_dir.path() / "trace";
  std::string input;
  std::map<std::string, std::vector<std::size_t>> expected_writes;
  std::map<std::string, std::size_t> expected_sizes;
  for (std::size_t group = 0; group < cases.size(); ++group) {
    const std::string client = std::to_string(1001 + group);
    std::string line = client + ";3;2024;";
    line.resize(cases[group].line_bytes, 'x');
    input += line + "\n";
    const std::string name = "Zusammenfassung_" + client + "_3_2024.txt";
    expected_writes[name] = cases[group].writes;
    expected_sizes[name] = line.size() + 2;
  }
  write_file(dir.path() / "export.txt", input);

  const SageRun run = run_checked(
      dir.path(), {"strace", "-f", "-qq", "-y", "-o", trace.string(), "-e", "trace=write"});
  EXPECT_EQ(run.result.exit_status, 0);
  // write(5</dir/Zusammenfassung_1001_3_2024.txt>, "1001;3;2024;xxx"..., 302) = 302
  static const std::regex write_call(
      R"re(write\([0-9]+<[^>]*/(Zusammenfassung_[^>]*)>, .*, ([0-9]+)\) = [0-9]+)re");
  const std::string calls = read_file(trace);
  std::map<std::string, std::vector<std::size_t>> writes;
  for (std::sregex_iterator it(calls.begin(), calls.end(), write_call), end; it != end; ++it) {
    writes[(*it)[1].str()].push_back(std::stoull((*it)[2].str()));
  }
  EXPECT_EQ(writes, expected_writes);
  std::map<std::string, std::size_t> sizes;
  for (const auto& [name, bytes] : summaries(dir.path())) sizes[name] = bytes.size();
  EXPECT_EQ(sizes, expected_sizes);
}

// ---------------------------------------------------------------------------
// Inputs are only ever opened for reading.

TEST(Faults, NoInputIsOpenedForWriting) {
  REQUIRE_STRACE();
  TempDir dir;
  TempDir trace_dir(TempDir::CurrentDir::Keep);
  const fs::path trace = trace_dir.path() / "trace";
  write_file(dir.path() / "export.txt", "1001;3;2024;a\r\n1002;3;2024;b\r\n");
  write_file(dir.path() / "sub" / "more.txt", "1001;3;2024;c\n");
  write_file(dir.path() / "sub" / "Zusammenfassung_1001_3_2024.txt", "not an input\r\n");
  write_file(dir.path() / "sub" / "broken.txt", "no header here\n");

  const SageRun run = run_checked(dir.path(), {"strace", "-f", "-qq", "-o", trace.string(), "-e",
                                               "trace=open,openat,creat,truncate"});
  EXPECT_EQ(run.result.exit_status, 0);

  // Only the summaries and log.txt, in the working folder itself, are opened
  // for writing; every path below it is opened read-only.
  const std::string calls = read_file(trace);
  EXPECT_EQ(calls.find("creat("), std::string::npos) << calls;
  EXPECT_EQ(calls.find("truncate("), std::string::npos) << calls;
  // Inputs are opened relative to their folder's descriptor.
  static const std::regex open_call(
      R"re(open(?:at)?\((?:(AT_FDCWD|[0-9]+), )?"([^"]*)", ([A-Z_|]+))re");
  int inputs_opened = 0;
  for (std::sregex_iterator it(calls.begin(), calls.end(), open_call), end; it != end; ++it) {
    const bool relative_to_folder = (*it)[1].matched && (*it)[1].str() != "AT_FDCWD";
    const std::string path = (*it)[2].str();
    const std::string flags = (*it)[3].str();
    // The rest are the tool's own libraries and files, and the walk root.
    if (!relative_to_folder && !path.starts_with("./")) continue;
    SCOPED_TRACE(path + " " + flags);
    ++inputs_opened;
    EXPECT_TRUE(flags.starts_with("O_RDONLY"));
    for (const char* writing : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND"}) {
      EXPECT_EQ(flags.find(writing), std::string::npos);
    }
  }
  EXPECT_GE(inputs_opened, 4) << calls;  // "sub" listed, and its two files and export.txt read
  const std::set<std::string> written = {"Zusammenfassung_1001_3_2024.txt",
                                         "Zusammenfassung_1002_3_2024.txt", "log.txt"};
  for (const std::string& name : written) {
    EXPECT_NE(calls.find("\"" + name + "\", O_WRONLY|O_CREAT"), std::string::npos) << name;
  }
}

// A summary is created as a new file where its name is free, so that it is
// never mistaken for a file of the run and needs no cut; an existing one is
// opened as it is and cut only when it holds bytes.
TEST(Faults, SummariesAreCreatedNewAndCutOnlyWhenTheyHoldBytes) {
  REQUIRE_STRACE();
  TempDir dir;
  TempDir trace_dir(TempDir::CurrentDir::Keep);
  const fs::path trace = trace_dir.path() / "trace";
  write_file(dir.path() / "export.txt", "1001;3;2024;a\n1002;3;2024;b\n1003;3;2024;c\n");
  const std::vector<std::string> names = {"Zusammenfassung_1001_3_2024.txt",
                                          "Zusammenfassung_1002_3_2024.txt",
                                          "Zusammenfassung_1003_3_2024.txt"};
  const std::string emptied = names[1];
  const std::vector<std::string> traced = {
      "strace", "-f", "-qq", "-y", "-o", trace.string(), "-e", "trace=openat,ftruncate"};
  // openat(AT_FDCWD</dir>, "name", FLAGS, 0666) = 5</dir/name>, or = -1 EEXIST (...)
  static const std::regex open_call(
      R"re(openat\(AT_FDCWD<[^>]*>, "(Zusammenfassung_[^"]*)", ([A-Z_|]+)[^)]*\) = (-?[0-9]+)(?:<[^>]*>)?( E[A-Z]+)?)re");
  static const std::regex cut_call(
      R"re(ftruncate\([0-9]+<[^>]*/(Zusammenfassung_[^>]*)>, ([0-9]+)\))re");
  struct Calls {
    std::map<std::string, std::vector<std::string>> opens;  // "FLAGS -> result" per summary
    std::map<std::string, std::vector<std::string>> cuts;   // sizes per summary
  };
  const auto calls_of = [&](const std::string& text) {
    Calls calls;
    for (std::sregex_iterator it(text.begin(), text.end(), open_call), end; it != end; ++it) {
      const bool created = (*it)[2].str().find("O_CREAT") != std::string::npos;
      const bool exclusive = (*it)[2].str().find("O_EXCL") != std::string::npos;
      const bool failed = (*it)[3].str().starts_with("-");
      calls.opens[(*it)[1].str()].push_back(
          std::string(created ? (exclusive ? "new" : "create") : "existing") +
          (failed ? " ->" + (*it)[4].str() : " -> opened"));
    }
    for (std::sregex_iterator it(text.begin(), text.end(), cut_call), end; it != end; ++it) {
      calls.cuts[(*it)[1].str()].push_back((*it)[2].str());
    }
    return calls;
  };

  {
    SCOPED_TRACE("a fresh folder");
    const SageRun run = run_checked(dir.path(), traced);
    EXPECT_EQ(run.result.exit_status, 0);
    const Calls calls = calls_of(read_file(trace));
    for (const std::string& name : names) {
      EXPECT_EQ(calls.opens.at(name), std::vector<std::string>{"new -> opened"}) << name;
    }
    EXPECT_EQ(calls.cuts, (std::map<std::string, std::vector<std::string>>{}));
  }
  {
    SCOPED_TRACE("a second run over the summaries, one of them emptied");
    fs::resize_file(dir.path() / emptied, 0);
    const SageRun run = run_checked(dir.path(), traced);
    EXPECT_EQ(run.result.exit_status, 0);
    const Calls calls = calls_of(read_file(trace));
    std::map<std::string, std::vector<std::string>> expected_cuts;
    for (const std::string& name : names) {
      EXPECT_EQ(calls.opens.at(name),
                (std::vector<std::string>{"new -> EEXIST", "existing -> opened"}))
          << name;
      if (name != emptied) expected_cuts[name] = {"0"};
    }
    EXPECT_EQ(calls.cuts, expected_cuts);
    EXPECT_EQ(summaries(dir.path()),
              (std::map<std::string, std::string>{{names[0], "1001;3;2024;a\r\n"},
                                                  {names[1], "1002;3;2024;b\r\n"},
                                                  {names[2], "1003;3;2024;c\r\n"}}));
    ExpectedLog expected{
        .files = {read_block("export.txt", 3)}, .entries = 3, .groups = {}, .written = {}};
    for (const std::string client : {"1001", "1002", "1003"}) {
      expected.groups.push_back(group_line(client, "3", "2024", 1));
      expected.written.push_back(written_block(
          "Zusammenfassung_" + std::string(client) + "_3_2024.txt", 1, Existing::yes));
    }
    EXPECT_EQ(canonical(run.log), expected.messages());
  }
}

}  // namespace
}  // namespace test_support::e2e

#endif  // _WIN32
