// The tool started without its standard streams, or under a file size
// limit. A closed stream's number must not go to one of the tool's files:
// log.txt would get every line twice, and with log.txt unwritable the
// console copy of the log, or its error reports, would end up in summaries.
// A file size limit fails the write instead of killing the process.
#include <gtest/gtest.h>

#ifndef _WIN32  // closed descriptors, shells and file size limits are POSIX here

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

const std::string INPUT = "1001;3;2024;a\n1002;3;2024;b\n1001;3;2024;c\n";

const std::map<std::string, std::string> EXPECTED_FILES = {
    {"Zusammenfassung_1001_3_2024.txt", crlf_lines({"1001;3;2024;a", "1001;3;2024;c"})},
    {"Zusammenfassung_1002_3_2024.txt", crlf_lines({"1002;3;2024;b"})}};

ExpectedLog expected_log() {
  return {.files = {read_block("export.txt", 3)},
          .entries = 3,
          .groups = {group_line("1001", "3", "2024", 2), group_line("1002", "3", "2024", 1)},
          .written = {written_block("Zusammenfassung_1001_3_2024.txt", 2),
                      written_block("Zusammenfassung_1002_3_2024.txt", 1)}};
}

TEST(StdStreams, ClosedStreamsReachNoFileOfTheRun) {
  struct Case {
    std::string name;
    std::string redirection;  // applied by the shell that starts the tool
    bool stdout_open;
    bool stderr_open;
  };
  const std::vector<Case> cases = {
      {"standard output closed", ">&-", false, true},
      {"standard error closed", "2>&-", true, false},
      {"both closed", ">&- 2>&-", false, false},
      // The run's lock opens the folder first and takes the lowest free
      // number: with the standard input closed too, log.txt would be next.
      {"input and output closed", "<&- >&-", false, true},
      {"all three closed", "<&- >&- 2>&-", false, false},
  };
  const std::string log_report = "cannot write a line to log.txt: Is a directory (os error 21)";
  for (const Case& c : cases) {
    for (const bool log_is_directory : {false, true}) {
      SCOPED_TRACE(c.name + (log_is_directory ? ", log.txt a directory" : ""));
      TempDir dir;
      write_file(dir.path() / "export.txt", INPUT);
      if (log_is_directory) fs::create_directory(dir.path() / "log.txt");
      const auto inputs_before = snapshot_inputs(dir.path());

      const RunResult result = run_sage(dir.path(), {"sh", "-c", "exec \"$0\" " + c.redirection});
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(snapshot_inputs(dir.path()), inputs_before);
      // Summaries hold their lines and nothing of the log or its reports.
      EXPECT_EQ(summaries(dir.path()), EXPECTED_FILES);

      const ExpectedLog expected = expected_log();
      if (!log_is_directory) {
        // Each line once, in log.txt; the standard output has them too.
        const std::string log_file = read_file(dir.path() / "log.txt");
        EXPECT_EQ(canonical(messages(log_file)), expected.messages());
        EXPECT_EQ(result.out, c.stdout_open ? log_file : "");
        EXPECT_EQ(result.err, "");
        continue;
      }
      EXPECT_TRUE(fs::is_empty(dir.path() / "log.txt"));
      const std::vector<std::string> lines = expected.messages();
      if (c.stdout_open) {
        EXPECT_EQ(canonical(messages(result.out)), lines);
      } else {
        EXPECT_EQ(result.out, "");
      }
      if (c.stderr_open) {
        std::string reports;
        for (std::size_t line = 0; line < lines.size(); ++line) reports += log_report + "\n";
        EXPECT_EQ(result.err, reports);
      } else {
        EXPECT_EQ(result.err, "");
      }
    }
  }
}

// A reader of the standard output that leaves early (`| head -1`) must not
// end the run: the console copy is lost, summaries and log.txt are not.
// 2,000 groups log far more than a pipe holds, so the tool still writes to
// the pipe after head has gone.
TEST(StdStreams, StandardOutputReaderThatLeavesEarlyStopsNoSummary) {
  constexpr int GROUPS = 2000;
  TempDir dir;
  std::string input;
  ExpectedLog expected{
      .files = {read_block("export.txt", GROUPS)}, .entries = GROUPS, .groups = {}, .written = {}};
  std::map<std::string, std::string> expected_files;
  for (int group = 0; group < GROUPS; ++group) {
    const std::string client = std::to_string(10000 + group);
    const std::string line = client + ";3;2024;Lohnart 100;Gehalt";
    input += line + "\n";
    expected.groups.push_back(group_line(client, "3", "2024", 1));
    expected.written.push_back(written_block("Zusammenfassung_" + client + "_3_2024.txt", 1));
    expected_files["Zusammenfassung_" + client + "_3_2024.txt"] = line + "\r\n";
  }
  write_file(dir.path() / "export.txt", input);
  const auto inputs_before = snapshot_inputs(dir.path());

  // pipefail: the status is the tool's, not head's.
  const RunResult result =
      run_sage(dir.path(), {"bash", "-c", "set -o pipefail; \"$0\" | head -1"});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(messages(result.out), std::vector<std::string>{std::string(STARTUP_LINE)});
  EXPECT_EQ(snapshot_inputs(dir.path()), inputs_before);
  EXPECT_TRUE(summaries(dir.path()) == expected_files) << "the summaries differ";
  EXPECT_TRUE(canonical(messages(read_file(dir.path() / "log.txt"))) == expected.messages())
      << "log.txt differs";
}

// A standard stream whose writes accept no byte (a write that returns 0,
// made so by strace) ends each write of it: the run goes on and ends as
// usual, where trying the write again would loop for ever.
TEST(StdStreams, StreamThatAcceptsNoByteEndsTheWriteNotTheRun) {
  if (!faults::strace_can_inject()) {
    GTEST_SKIP() << "strace is missing or may not trace here; it makes the writes accept nothing";
  }
  struct Case {
    std::string name;
    int stream;             // 1 or 2, the one that accepts nothing
    bool log_is_directory;  // so that every line is reported on the standard error
  };
  const std::vector<Case> cases = {
      {"standard output", 1, false},
      {"standard error, log.txt a directory", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir outside(TempDir::CurrentDir::Keep);
    write_file(dir.path() / "export.txt", INPUT);
    if (c.log_is_directory) fs::create_directory(dir.path() / "log.txt");
    // A file of its own, so that strace can tell the stream's writes by it.
    const fs::path stream = outside.path() / "stream";
    std::vector<std::string> prefix = faults::returning("write", 0, stream);
    prefix.insert(prefix.end(),
                  {"sh", "-c", "exec \"$0\" " + std::to_string(c.stream) + ">\"$1\""});
    const RunResult result = run_sage(dir.path(), prefix, {stream.string()});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(summaries(dir.path()), EXPECTED_FILES);
    EXPECT_EQ(read_file(stream), "");
    const std::vector<std::string> lines = expected_log().messages();
    if (c.log_is_directory) {
      EXPECT_EQ(canonical(messages(result.out)), lines);
    } else {
      EXPECT_EQ(canonical(messages(read_file(dir.path() / "log.txt"))), lines);
      EXPECT_EQ(result.err, "");
    }
  }
}

// ---------------------------------------------------------------------------
// A file size limit (`ulimit -f`, in blocks of 1024 bytes).

std::vector<std::string> under_file_size_limit(int kibibytes) {
  return {"bash", "-c", "ulimit -f " + std::to_string(kibibytes) + " && exec \"$0\""};
}

// The write that reaches the limit is accepted in part: the line cut short
// there is taken back out, since what was left of it could read as another
// line (an amount cut inside reads as a smaller amount).
TEST(StdStreams, SummaryOverTheFileSizeLimitFailsWithTheReport) {
  struct Case {
    std::string name;
    std::string (*line)(int index);
  };
  const std::vector<Case> cases = {
      {"lines of text",
       [](int index) {
         return "1001;3;2024;Zeile " + std::to_string(index) + std::string(40, 'x');
       }},
      // Lines of 911 bytes with their CR LF: 8192 = 8 * 911 + 904, and the
      // limit falls inside the ninth line's amount, right after ";12".
      {"the limit inside an amount",
       [](int index) {
         std::string text = "1001;3;2024;Lohnart " + std::to_string(100 + index) + ";";
         text.resize(911 - 2 - std::string(";1234,56").size(), '.');
         return text + ";1234,56";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string input;
    std::string summary;
    for (int line = 0; line < 400; ++line) {
      input += c.line(line) + "\n";
      summary += c.line(line) + "\r\n";
    }
    ASSERT_GT(summary.size(), 16u * 1024);
    const std::size_t whole_lines = summary.substr(0, 8u * 1024).rfind("\r\n") + 2;
    // The limit is not at a line end: the write there is a partial one.
    ASSERT_NE(whole_lines, 8u * 1024);
    SCOPED_TRACE("cut at \"" + summary.substr(8u * 1024 - 10, 10) + "\"");
    write_file(dir.path() / "export.txt", input);

    const SageRun run = run_checked(dir.path(), under_file_size_limit(8));
    EXPECT_EQ(run.result.exit_status, 1);
    EXPECT_EQ(run.result.err, io_error_report("File too large (os error 27)"));
    // Every whole line up to the limit was written, in order; the line cut
    // short at the limit was taken back out.
    const std::string written = read_file(dir.path() / "Zusammenfassung_1001_3_2024.txt");
    EXPECT_EQ(written, summary.substr(0, whole_lines));
    const ExpectedLog expected{.files = {read_block("export.txt", 400)},
                               .entries = 400,
                               .groups = {group_line("1001", "3", "2024", 400)},
                               .written = {{"Writing to file Zusammenfassung_1001_3_2024.txt"}}};
    EXPECT_EQ(canonical(run.log), expected.messages());
  }
}

TEST(StdStreams, LogOverTheFileSizeLimitIsReportedAndTheRunCompletes) {
  TempDir dir;
  ExpectedLog expected;
  std::map<std::string, std::size_t> expected_sizes;
  // Many short inputs make a long log and short summaries.
  for (int file = 0; file < 60; ++file) {
    const std::string client = std::to_string(1000 + file % 3);
    const std::string name = "export_" + std::to_string(file) + ".txt";
    const std::string line = client + ";3;2024;" + std::to_string(file);
    write_file(dir.path() / name, line + "\n");
    expected.files.push_back(read_block(name, 1));
    expected_sizes["Zusammenfassung_" + client + "_3_2024.txt"] += line.size() + 2;
  }
  expected.entries = 60;
  for (int group = 0; group < 3; ++group) {
    const std::string client = std::to_string(1000 + group);
    expected.groups.push_back(group_line(client, "3", "2024", 20));
    expected.written.push_back(written_block("Zusammenfassung_" + client + "_3_2024.txt", 20));
  }
  const auto inputs_before = snapshot_inputs(dir.path());

  const RunResult result = run_sage(dir.path(), under_file_size_limit(1));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(snapshot_inputs(dir.path()), inputs_before);
  EXPECT_EQ(canonical(messages(result.out)), expected.messages());
  // log.txt holds the log up to the limit; each failed write is reported.
  const std::string log_file = read_file(dir.path() / "log.txt");
  EXPECT_EQ(log_file.size(), 1024u);
  EXPECT_TRUE(result.out.starts_with(log_file));
  const std::vector<std::string> reports = messages(result.err);
  ASSERT_FALSE(reports.empty());
  for (const std::string& report : reports) {
    EXPECT_EQ(report, "<no time>cannot write to log.txt: File too large (os error 27)");
  }
  std::map<std::string, std::size_t> sizes;
  for (const auto& [name, bytes] : summaries(dir.path())) sizes[name] = bytes.size();
  EXPECT_EQ(sizes, expected_sizes);
}

}  // namespace
}  // namespace test_support::e2e

#endif  // _WIN32
