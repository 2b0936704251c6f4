// The run's safety, once per format: what keeps a run from writing over a
// file of its own, from leaving a line cut short, from taking a failed close
// for a success and from reading its own summaries back holds for every
// format built on the framework, since no format writes any of it itself.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/faults.hpp"
#include "support/files.hpp"
#include "support/log_lines.hpp"
#include "support/mounts.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::RunResult;
using test_support::TempDir;
using test_support::write_file;

// A format as its tests see it: its program, an export line for a client and
// the name of that client's summary (each made from a sample for client
// 1001), and the prefix of its own output.
struct Format {
  const char* what;
  const char* program;
  std::string sample_line;
  std::string sample_summary;
  std::string prefix;

  static std::string for_client(std::string text, const std::string& client) {
    return text.replace(text.find("1001"), 4, client);
  }
  std::string line(const std::string& client) const { return for_client(sample_line, client); }
  std::string summary(const std::string& client) const {
    return for_client(sample_summary, client);
  }
};

void PrintTo(const Format& format, std::ostream* out) {
  *out << format.what;
}

const Format FORMATS[] = {
    {"sage", SAGE_EXE, "1001;3;2024;Lohn", "Zusammenfassung_1001_3_2024.txt", "Zusammenfassung"},
    {"annual", ANNUAL_EXE, "1001;2024;Lohn", "Jahresuebersicht_1001_2024.txt", "Jahresuebersicht"},
};

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

class FormatSafety : public ::testing::TestWithParam<Format> {
 protected:
  // Runs the format's program in `dir` (after `prefix`) and checks what must
  // hold after every run: in time, the standard output the bytes of log.txt.
  RunResult run(const fs::path& dir, const std::vector<std::string>& prefix = {}) const {
    std::vector<std::string> argv = prefix;
    argv.push_back(GetParam().program);
    RunResult result = test_support::run(argv, dir);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, read_file(dir / "log.txt"));
    return result;
  }
  std::string crlf(const std::string& line) const { return line + "\r\n"; }
};

TEST_P(FormatSafety, ARerunReplacesItsSummariesAndReadsNoneOfThemBack) {
  const Format& format = GetParam();
  TempDir dir(TempDir::CurrentDir::Keep);
  write_file(dir.path() / "export.txt", format.line("1001") + "\n");
  // Longer than what the run writes there: replaced whole, not overwritten.
  write_file(dir.path() / format.summary("1001"), std::string(500, 'x') + "\r\n");
  // The format's own output in another letter case, holding no export line:
  // read, it would be skipped and named.
  write_file(dir.path() / (lower_ascii(format.prefix) + "_old.txt"), "no line\n");
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first run" : "rerun");
    const RunResult result = run(dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir.path() / format.summary("1001")), crlf(format.line("1001")));
    EXPECT_EQ(read_file(dir.path() / "log.txt").find("skipping it"), std::string::npos);
  }
}

TEST_P(FormatSafety, AnUnreadableExportIsSkippedAndTheOthersConverted) {
  const Format& format = GetParam();
  TempDir dir(TempDir::CurrentDir::Keep);
  write_file(dir.path() / "export.txt", format.line("1001") + "\n");
  write_file(dir.path() / "broken.txt", format.line("1002") + "\xFF\n");
  const RunResult result = run(dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  const std::string log = read_file(dir.path() / "log.txt");
  EXPECT_NE(log.find("    Error while reading file, skipping it: "), std::string::npos) << log;
  EXPECT_NE(log.find("stream did not contain valid UTF-8"), std::string::npos) << log;
  EXPECT_EQ(read_file(dir.path() / format.summary("1001")), crlf(format.line("1001")));
  EXPECT_FALSE(fs::exists(dir.path() / format.summary("1002")));
}

// A summary name that reaches a file of the run is refused before anything
// of that file is lost, whichever way it reaches it.
TEST_P(FormatSafety, ASummaryNameThatReachesAFileOfTheRunIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "links need a privilege on Windows, and wine makes none";
#endif
  const Format& format = GetParam();
  struct Case {
    const char* what;
    void (*make)(const fs::path& summary);
    std::string owner;
  };
  const std::string input = format.line("1001") + "\n";
  const Case cases[] = {
      {"a hard link to the input",
       [](const fs::path& summary) {
         fs::create_hard_link(summary.parent_path() / "export.txt", summary);
       },
       "the input file ./export.txt"},
      {"a symbolic link to the input",
       [](const fs::path& summary) { fs::create_symlink("export.txt", summary); },
       "the input file ./export.txt"},
      {"a symbolic link to log.txt",
       [](const fs::path& summary) { fs::create_symlink("log.txt", summary); },
       "the log file log.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir(TempDir::CurrentDir::Keep);
    write_file(dir.path() / "export.txt", input);
    c.make(dir.path() / format.summary("1001"));
    const RunResult result = run(dir.path());
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find(format.summary("1001") + " is the same file as " + c.owner),
              std::string::npos)
        << result.err;
    EXPECT_EQ(read_file(dir.path() / "export.txt"), input);
    EXPECT_NE(read_file(dir.path() / "log.txt"), "");
  }
}

// One summary's name is a link to the other's, in whichever order the
// groups are written: the file written first is a summary of the run.
TEST_P(FormatSafety, ASummaryNameThatReachesAnEarlierSummaryIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "links need a privilege on Windows, and wine makes none";
#endif
  const Format& format = GetParam();
  for (const auto& [link, target] : {std::pair{"1002", "1001"}, std::pair{"1001", "1002"}}) {
    SCOPED_TRACE(std::string("the summary of ") + link + " links to that of " + target);
    TempDir dir(TempDir::CurrentDir::Keep);
    write_file(dir.path() / "export.txt", format.line("1001") + "\n" + format.line("1002") + "\n");
    fs::create_symlink(format.summary(target), dir.path() / format.summary(link));
    const RunResult result = run(dir.path());
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find(", written earlier in this run"), std::string::npos) << result.err;
    const std::string written = read_file(dir.path() / format.summary(target));
    EXPECT_TRUE(written == crlf(format.line("1001")) || written == crlf(format.line("1002")))
        << written;
  }
}

#ifndef _WIN32
// A write that fails inside the second line leaves the first line whole and
// nothing of the second.
TEST_P(FormatSafety, AFailedWriteLeavesWholeLines) {
  const Format& format = GetParam();
  TempDir dir(TempDir::CurrentDir::Keep);
  const std::string first = format.line("1001") + ";a";
  const std::string second = format.line("1001") + ";b";
  write_file(dir.path() / "export.txt", first + "\n" + second + "\n");
  const fs::path summary = dir.path() / format.summary("1001");
  const RunResult result = run(
      dir.path(), test_support::faults::writes_fail_from(summary, crlf(first).size() + 3, ENOSPC));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
  EXPECT_EQ(read_file(summary), crlf(first));
}

TEST_P(FormatSafety, AWriteToAFullDeviceFails) {
  const Format& format = GetParam();
  TempDir dir(TempDir::CurrentDir::Keep);
  write_file(dir.path() / "export.txt", format.line("1001") + "\n");
  fs::create_symlink("/dev/full", dir.path() / format.summary("1001"));
  const RunResult result = run(dir.path());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
}

TEST_P(FormatSafety, AFailedCloseIsAFailure) {
  if (!test_support::faults::strace_can_inject()) GTEST_SKIP() << "strace cannot inject here";
  const Format& format = GetParam();
  TempDir dir(TempDir::CurrentDir::Keep);
  write_file(dir.path() / "export.txt", format.line("1001") + "\n");
  const fs::path summary = fs::absolute(dir.path() / format.summary("1001"));
  const RunResult result = run(dir.path(), test_support::faults::inject("close", "EIO", summary));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("Input/output error"), std::string::npos) << result.err;
}

// Two summaries whose names differ in letter case only, on a folder that
// keeps them apart: the second name is found taken by a file that the
// listing did not show (made after the walk), so only the bytes the run
// wrote to the first tell that it is a file of its own, and it is written.
// The run knows which names to keep those bytes of before it writes any.
TEST_P(FormatSafety, ASpellingTheFolderKeepsApartIsWrittenBesideTheOther) {
  if (!test_support::faults::strace_can_inject()) GTEST_SKIP() << "strace cannot inject here";
  const Format& format = GetParam();
  TempDir dir(TempDir::CurrentDir::Keep);
  if (test_support::folder_ignores_case(dir.path())) GTEST_SKIP() << "the folder ignores case";
  // The format's key first, a sample line's after it.
  const auto line = [&](const std::string& client) {
    return format.line(client) + ";" + format.line("1001");
  };
  write_file(dir.path() / "export.txt", line("abc") + "\n" + line("ABC") + "\n");
  const fs::path lower = dir.path() / format.summary("abc");
  const fs::path upper = dir.path() / format.summary("ABC");
  RunResult result;
  {
    // Held at the exclusive create of the lower-case name, in whichever
    // order the groups are written: the other spelling if it is not written
    // yet, else the lower-case one, appears there with other bytes.
    test_support::faults::HeldBeforeCall held("openat", format.summary("abc"), [&] {
      write_file(fs::exists(upper) ? lower : upper, "old\r\n");
    });
    result = run(dir.path(), held.prefix());
    ASSERT_TRUE(held.action_ran()) << "the run never came to open its summary";
  }
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(lower), crlf(line("abc")));
  EXPECT_EQ(read_file(upper), crlf(line("ABC")));
}
#endif

INSTANTIATE_TEST_SUITE_P(EveryFormat, FormatSafety, ::testing::ValuesIn(FORMATS),
                         [](const ::testing::TestParamInfo<Format>& param) {
                           return std::string(param.param.what);
                         });

}  // namespace
