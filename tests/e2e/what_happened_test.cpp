// Log lines that say what really happened to a file: a hard link made to
// log.txt during the run is named as the log file, the target of the
// standard output's redirection is refused for the run's own first line
// (which it holds before it is opened), and the stamps show the local time
// zone also when the run's files take every descriptor but one.
#include <gtest/gtest.h>

#ifndef _WIN32  // strace, shells, prlimit and the zone files are POSIX here

#include <time.h>

#include <ctime>
#include <filesystem>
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

const std::map<std::string, std::string> ONE_SUMMARY = {
    {"Zusammenfassung_1001_3_2024.txt", crlf_lines({"1001;3;2024;a"})}};

ExpectedLog read_export_and(Block other) {
  return {.files = {read_block("export.txt", 1), std::move(other)},
          .entries = 1,
          .groups = {group_line("1001", "3", "2024", 1)},
          .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1)}};
}

// The walk leaves the start folder's log.txt out by its name; a hard link
// made to it once the run has it open is listed as a file of its own, and
// refused as what it is. The run is held right before it enters sub, where
// the link is then made.
TEST(WhatHappened, HardLinkToTheLogFileMadeDuringTheRunIsNamedAsTheLogFile) {
  if (!faults::strace_can_inject()) {
    GTEST_SKIP() << "strace is missing or may not trace here; it holds the run for the link";
  }
  TempDir dir;
  write_file(dir.path() / "sub" / "export.txt", "1001;3;2024;a\n");

  RunResult result;
  {
    faults::HeldBeforeCall held("openat", "sub", [&] {
      fs::create_hard_link(dir.path() / "log.txt", dir.path() / "sub" / "log-copy.txt");
    });
    result = run_sage(dir.path(), held.prefix());
    ASSERT_TRUE(held.action_ran()) << "the run never came to open sub";
  }
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::equivalent(dir.path() / "log.txt", dir.path() / "sub" / "log-copy.txt"));
  EXPECT_EQ(summaries(dir.path()), ONE_SUMMARY);
  const std::string log_file = read_file(dir.path() / "log.txt");
  EXPECT_EQ(result.out, log_file);
  const ExpectedLog expected = read_export_and(unreadable_block(
      "log-copy.txt",
      "Error { kind: AlreadyExists, message: \"the same file as the log file log.txt\" }"));
  EXPECT_EQ(canonical(messages(log_file)), expected.messages());
}

// `qel_converter_sage > out.txt`: the shell makes out.txt before the run,
// and the walk finds it. It is opened after its "Reading file" line is on
// the standard output, so it holds the run's first line by then, which has
// no header; nothing is written to it while it is read.
TEST(WhatHappened, RedirectionTargetIsRefusedForTheRunsFirstLine) {
  TempDir dir;
  write_file(dir.path() / "export.txt", "1001;3;2024;a\n");
  const auto inputs_before = snapshot_inputs(dir.path());

  const RunResult result = run_sage(dir.path(), {"sh", "-c", "exec \"$0\" > out.txt"});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(summaries(dir.path()), ONE_SUMMARY);
  const std::string log_file = read_file(dir.path() / "log.txt");
  EXPECT_EQ(read_file(dir.path() / "out.txt"), log_file);
  auto inputs_after = snapshot_inputs(dir.path());
  inputs_after.erase("out.txt");
  EXPECT_EQ(inputs_after, inputs_before);

  // The refused line is the run's first, stamp and all.
  const std::string first_line = log_file.substr(0, log_file.find('\n'));
  ASSERT_TRUE(has_timestamp(first_line)) << first_line;
  const ExpectedLog expected = read_export_and(invalid_line_block("out.txt", first_line));
  EXPECT_EQ(canonical(messages(log_file)), expected.messages());
}

// "YYYY-MM-DD hh:mm:ss" of `when` shifted by `offset` seconds, as UTC shows
// it: the local time of a zone `offset` seconds east of UTC.
std::string shifted_stamp(std::time_t when, long offset) {
  const std::time_t shifted = when + offset;
  std::tm fields{};
  ::gmtime_r(&shifted, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
  return text;
}

// The zone is read from its file: with the three standard streams, the
// run's lock and log.txt holding five descriptors (or the lock holding the
// fourth and log.txt failing), the file must have been read before them.
// India's zone has stood at UTC+05:30 since 1945, with no daylight saving,
// so a stamp in UTC cannot pass for it.
TEST(WhatHappened, StampsShowTheLocalZoneWhenTheRunsFilesTakeEveryDescriptor) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need a free descriptor (UBSan's vptr check opens "
                  "a pipe), and four or five leave none";
#endif
  constexpr const char* ZONE = "Asia/Kolkata";
  constexpr long ZONE_OFFSET = 5 * 3600 + 30 * 60;
  if (!fs::exists(fs::path("/usr/share/zoneinfo") / ZONE)) {
    GTEST_SKIP() << "the zone file of " << ZONE << " is not installed (package tzdata)";
  }
  for (const int limit : {4, 5}) {
    SCOPED_TRACE("--nofile=" + std::to_string(limit));
    TempDir dir;
    write_file(dir.path() / "export.txt", "1001;3;2024;a\n");
    std::vector<std::string> prefix = {"env", std::string("TZ=") + ZONE};
    for (std::string& part : faults::with_descriptor_limit(limit)) prefix.push_back(part);

    const std::time_t before = std::time(nullptr);
    const RunResult result = run_sage(dir.path(), prefix);
    const std::time_t after = std::time(nullptr);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    const std::string earliest = shifted_stamp(before, ZONE_OFFSET);
    const std::string latest = shifted_stamp(after, ZONE_OFFSET);
    ASSERT_FALSE(result.out.empty());
    std::vector<std::string> off_zone;  // lines stamped outside [earliest, latest]
    for (std::size_t start = 0; start < result.out.size();) {
      const std::size_t end = result.out.find('\n', start);
      const std::string line = result.out.substr(start, end - start);
      start = end == std::string::npos ? result.out.size() : end + 1;
      const std::string stamp = line.substr(0, earliest.size());
      if (!has_timestamp(line) || stamp < earliest || latest < stamp) off_zone.push_back(line);
    }
    EXPECT_EQ(off_zone, std::vector<std::string>{})
        << "local time from " << earliest << " to " << latest;
  }
}

}  // namespace
}  // namespace test_support::e2e

#endif  // _WIN32
