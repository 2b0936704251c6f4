// The conversion on the file systems clerks keep their folders on: besides
// the ext4 disk the suite is built on, xfs and btrfs, overlayfs, NTFS
// (ntfs-3g, and lowntfs-3g ignoring case), USB sticks (exFAT, FAT) and an SMB
// share, where inode numbers, letter case, links, locks and cutting a file
// behave otherwise. Every test runs on each folder that the file-system stage
// mounted (QEL_TEST_MOUNTS, see support/mounts.hpp); without one it skips.
// POSIX only: the stage mounts Linux file systems.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "case_fold.hpp"
#include "support/background_run.hpp"
#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/faults.hpp"
#include "support/files.hpp"
#include "support/log_lines.hpp"
#include "support/mounts.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

// Test names carry the kind already; a failure shows the folder too.
void PrintTo(const MountedFolder& folder, std::ostream* out) {
  *out << folder.kind << "=" << folder.path.string();
}

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view CHANGED_WHILE_READ =
    R"(Error { kind: Interrupted, message: "the file changed while it was read" })";

constexpr std::string_view WAITING =
    "another run is working in this folder; waiting for it to finish\n";

std::string folded(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return lower;
}

// Every name in `dir` that is a summary's in any letter case, as listed:
// lowntfs-3g with ignore_case lists "zusammenfassung_..." for the file the
// tool writes as "Zusammenfassung_...".
std::vector<std::string> listed_summaries(const fs::path& dir) {
  constexpr std::string_view prefix = "zusammenfassung";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (folded(name).starts_with(prefix)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether two opens of `folder` exclude each other with flock. Where they do
// not, two runs in that folder cannot wait for each other.
bool folder_gives_locks(const fs::path& folder) {
  const int first = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int second = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool gives = first >= 0 && second >= 0 && ::flock(first, LOCK_EX | LOCK_NB) == 0 &&
                     ::flock(second, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (first >= 0) ::close(first);
  if (second >= 0) ::close(second);
  return gives;
}

// The parameters: the mounted folders, or one without a path that skips.
std::vector<MountedFolder> folders_or_none() {
  std::vector<MountedFolder> folders = mounted_folders();
  if (folders.empty()) folders.push_back({"none", {}, {}});
  return folders;
}

std::string kind_name(const testing::TestParamInfo<MountedFolder>& info) {
  std::string name = info.param.kind;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// A fresh folder of the test's own in the mounted folder, removed afterwards
// (kept after a failure when QEL_KEEP_TEST_DIRS is set).
class FileSystem : public testing::TestWithParam<MountedFolder> {
 protected:
  void SetUp() override {
    if (GetParam().path.empty()) {
      GTEST_SKIP() << "no mounted folder: QEL_TEST_MOUNTS is not set "
                      "(scripts/test.d/50-filesystems.sh mounts them and sets it)";
    }
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    m_dir = GetParam().path / test.substr(0, test.find('/'));
    fs::remove_all(m_dir);
    fs::create_directory(m_dir);
    m_ignores_case = folder_ignores_case(m_dir);
  }

  void TearDown() override {
    if (m_dir.empty()) return;
    if (HasFailure() && std::getenv("QEL_KEEP_TEST_DIRS") != nullptr) return;
    std::error_code error;
    fs::remove_all(m_dir, error);
  }

  const fs::path& dir() const { return m_dir; }
  bool ignores_case() const { return m_ignores_case; }

  // `where` holds exactly the summaries `expected` names, with their bytes:
  // each one read by its name, and the listing showing those and no other
  // summary (in any letter case where the folder ignores case, as the tool
  // folds names).
  void expect_summaries(const std::map<std::string, std::string>& expected,
                        const fs::path& where = {}) const {
    const fs::path& folder = where.empty() ? m_dir : where;
    std::map<std::string, std::string> found;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : expected) {
      std::error_code error;
      if (fs::exists(folder / name, error)) found[name] = read_file(folder / name);
      names.push_back(m_ignores_case ? converter::case_fold::fold(name) : name);
    }
    EXPECT_EQ(found, expected);
    // lowntfs-3g lists "zusammenfassung_μ_..." for "Zusammenfassung_Μ_...".
    std::vector<std::string> listed = listed_summaries(folder);
    if (m_ignores_case) {
      for (std::string& name : listed) name = converter::case_fold::fold(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listed, names) << "the summaries the folder lists";
  }

 private:
  fs::path m_dir;
  bool m_ignores_case = false;
};

INSTANTIATE_TEST_SUITE_P(Mounted, FileSystem, testing::ValuesIn(folders_or_none()), kind_name);

// A clerk's folder: exports with CR LF and LF line ends, one without a final
// line end, one with a byte-order mark, one with a line without a header,
// a note that is no export, sub-folders, and one large export whose
// summaries and log take many writes. Each group's lines come from one file,
// so that the walk's order, which is the file system's, does not decide the
// order of a summary's lines. Names in lower case, since lowntfs-3g with
// ignore_case lists every name so and the log shows the names as listed.
void write_clerks_folder(const fs::path& root) {
  write_file(root / "lohn_2024_03.txt",
             "10010;3;2024;Müller;Jürgen;1234,56\r\n"
             "10020;3;2024;Schön;Anna;2345,67\r\n"
             "10010;3;2024;Müller;Jürgen;Zuschlag;99,00\r\n");
  write_file(root / "filiale_nord/2024/nachbuchungen.txt",
             "10040;3;2024;Weiß;Paul;-12,30\n10040;3;2024;Groß;Eva;800,00");
  write_file(root / "mit_bom.txt",
             "\xEF\xBB\xBF"
             "10030;4;2024;Öztürk;Ali;77,70\r\n");
  write_file(root / "unvollstaendig.txt", "10010;3;2024;ok\nKorrektur für Köhler folgt\n");
  write_file(root / "notiz.md", "10010;3;2024;keine Exportdatei\n");
  std::string large;
  for (int line = 0; line < 1000; ++line) {
    large += std::to_string(20001 + line % 4) + ";5;2024;" + std::to_string(line) +
             ";Lohnart 100;" + std::to_string(1000 + line) + ",00\r\n";
  }
  write_file(root / "filiale_sued/jahresexport.txt", large);
}

// A conversion and a rerun over its summaries and log give, byte for byte,
// the summaries and the log messages of the same runs on the usual disk.
TEST_P(FileSystem, ConversionAndRerunAsOnTheUsualDisk) {
  TempDir usual(TempDir::CurrentDir::Keep);
  write_clerks_folder(usual.path());
  write_clerks_folder(dir());
  for (const char* pass : {"first run", "rerun over its summaries and log"}) {
    SCOPED_TRACE(pass);
    const SageRun expected = run_checked(usual.path());
    ASSERT_EQ(expected.result.exit_status, 0);
    const SageRun run = run_checked(dir());
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.err, expected.result.err);
    EXPECT_EQ(canonical(run.log), canonical(expected.log));
    expect_summaries(summaries(usual.path()));
  }
}

// Two runs in one folder: the second meets the first one's lock and waits,
// writing the waiting line once, and then runs as if started afterwards.
// The first run is held, lock and all, by its own standard output: a pipe
// of one page that the test stops reading after the first line, while the
// run has far more to say. Where the file system gives no locks, the runs
// cannot exclude each other; then both must still end well and the
// summaries be whole.
TEST_P(FileSystem, TwoRunsAtOnceOneWaitsForTheOther) {
  constexpr int GROUPS = 80;
  constexpr int PIPE_CAPACITY = 4096;
  std::string input;
  std::map<std::string, std::string> expected;
  ExpectedLog first_log{
      .files = {read_block("export.txt", GROUPS)}, .entries = GROUPS, .groups = {}, .written = {}};
  ExpectedLog second_log = first_log;
  for (int group = 0; group < GROUPS; ++group) {
    const std::string client = std::to_string(3001 + group);
    const std::string line = client + ";3;2024;Lohn " + client;
    const std::string name = "Zusammenfassung_" + client + "_3_2024.txt";
    input += line + "\n";
    expected[name] = crlf_lines({line});
    first_log.groups.push_back(group_line(client, "3", "2024", 1));
    first_log.written.push_back(written_block(name, 1));
    second_log.written.push_back(written_block(name, 1, Existing::yes));
  }
  second_log.groups = first_log.groups;
  write_file(dir() / "export.txt", input);
  const bool locks = folder_gives_locks(dir());

  BackgroundRun first(dir(), {.out_capacity = PIPE_CAPACITY});
  // Its lock is taken before its first line.
  ASSERT_NE(first.first_line().find(STARTUP_LINE), std::string::npos);
  BackgroundRun second(dir(), {});
  if (locks) {
    EXPECT_NE(second.err_until(WAITING).find(WAITING), std::string::npos)
        << "the second run did not wait for the first";
  }
  const RunResult first_result = first.finish();
  const RunResult second_result = second.finish();
  EXPECT_FALSE(first_result.timed_out);
  EXPECT_FALSE(second_result.timed_out);
  EXPECT_EQ(first_result.exit_status, 0);
  EXPECT_EQ(second_result.exit_status, 0);
  expect_summaries(expected);
  if (!locks) {
    std::cout << "note: " << GetParam().kind
              << " gives no locks; checked only that both runs end well and the summaries "
                 "are whole\n";
    return;
  }
  // The hold: far more output than the pipe and the first read took.
  EXPECT_GT(first_result.out.size(), std::size_t{3} * PIPE_CAPACITY);
  EXPECT_EQ(first_result.err, "");
  EXPECT_EQ(second_result.err, WAITING);
  EXPECT_EQ(canonical(messages(first_result.out)), first_log.messages());
  EXPECT_EQ(canonical(messages(second_result.out)), second_log.messages());
  EXPECT_EQ(read_file(dir() / "log.txt"), second_result.out);
}

// Two keys that differ in letter case only. Where the folder ignores case
// their summaries are one file: the second is refused, naming both, instead
// of replacing the first one's lines; which one comes first is the group
// map's choice. Where it does not, they are two summaries.
TEST_P(FileSystem, SummaryNamesThatDifferInCaseOnly) {
  const std::string lower = "Zusammenfassung_abc_1_2024.txt";
  const std::string upper = "Zusammenfassung_ABC_1_2024.txt";
  const std::map<std::string, std::string> lines = {
      {lower, crlf_lines({"abc;1;2024;1001;1;2024;x"})},
      {upper, crlf_lines({"ABC;1;2024;1001;1;2024;y"})}};
  write_file(dir() / "a.txt", "abc;1;2024;1001;1;2024;x\n");
  write_file(dir() / "b.txt", "ABC;1;2024;1001;1;2024;y\n");
  ExpectedLog log{.files = {read_block("a.txt", 1), read_block("b.txt", 1)},
                  .entries = 2,
                  .groups = {group_line("abc", "1", "2024", 1), group_line("ABC", "1", "2024", 1)},
                  .written = {}};

  const SageRun run = run_checked(dir());
  if (!ignores_case()) {
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.err, "");
    log.written = {written_block(lower, 1), written_block(upper, 1)};
    EXPECT_EQ(canonical(run.log), log.messages());
    expect_summaries(lines);
    return;
  }
  EXPECT_EQ(run.result.exit_status, 1);
  const std::vector<Block> blocks = writer_blocks(run.log);
  ASSERT_EQ(blocks.size(), 2u);
  const bool lower_first = blocks[0][0].ends_with(lower);
  const std::string& first = lower_first ? lower : upper;
  const std::string& second = lower_first ? upper : lower;
  EXPECT_EQ(run.result.err, io_error_report(second + " is the same file as " + first +
                                            ", written earlier in this run"));
  // The second name is refused before it is opened: nothing is overwritten.
  log.written = {written_block(first, 1), {"Writing to file " + second}};
  EXPECT_EQ(canonical(run.log), log.messages());
  expect_summaries({{first, lines.at(first)}});
}

// Whether `folder` takes the names `a` and `b` for one file (measured: a
// probe made under `a` is looked for under `b`, then removed).
bool folder_joins(const fs::path& folder, const std::string& a, const std::string& b) {
  const fs::path probe = folder / fs::path(std::u8string(a.begin(), a.end()));
  write_file(probe, "probe");
  std::error_code error;
  const bool joins = fs::exists(folder / fs::path(std::u8string(b.begin(), b.end())), error);
  fs::remove(probe, error);
  return joins;
}

// Keys that the tool's case fold joins, on a folder that ignores case by its
// own rules: each folder decides which spellings are one file, and the
// first run and a rerun over its summaries go by what it decides. Where the
// folder keeps the two apart (lowntfs-3g with ignore_case keeps σ and ς, µ
// and Μ, ǆ and ǅ, ſ and S apart, and lists every name in lower case; every
// folder that tells case apart), both runs write two summaries, status 0.
// Where it takes them for one file (abc and ABC wherever case is ignored,
// σ and ς on exFAT and SMB), both runs refuse the second, naming both, and
// the first keeps its lines.
TEST_P(FileSystem, KeysTheFoldJoinsAreOneSummaryOnlyWhereTheFolderJoinsThem) {
  const std::pair<std::string, std::string> pairs[] = {
      {"σ", "ς"}, {"µ", "Μ"}, {"ǆ", "ǅ"}, {"ſ", "S"}, {"abc", "ABC"}};
  std::string measured;
  for (std::size_t index = 0; index < std::size(pairs); ++index) {
    const auto& [a, b] = pairs[index];
    SCOPED_TRACE(a + " and " + b);
    const fs::path here = dir() / ("pair" + std::to_string(index));
    fs::create_directory(here);
    const bool joined = folder_joins(here, "probe_" + a + ".tmp", "probe_" + b + ".tmp");
    measured += " " + a + "/" + b + (joined ? " one file," : " two files,");
    const std::string line_a = a + ";1;2024;1001;1;2024;x";
    const std::string line_b = b + ";1;2024;1001;1;2024;y";
    const std::map<std::string, std::string> lines = {
        {"Zusammenfassung_" + a + "_1_2024.txt", crlf_lines({line_a})},
        {"Zusammenfassung_" + b + "_1_2024.txt", crlf_lines({line_b})}};
    write_file(here / "a.txt", line_a + "\n");
    write_file(here / "b.txt", line_b + "\n");
    for (const Existing existing : {Existing::no, Existing::yes}) {
      SCOPED_TRACE(existing == Existing::no ? "first run" : "rerun");
      const SageRun run = run_checked(here);
      ExpectedLog log{.files = {read_block("a.txt", 1), read_block("b.txt", 1)},
                      .entries = 2,
                      .groups = {group_line(a, "1", "2024", 1), group_line(b, "1", "2024", 1)},
                      .written = {}};
      if (!joined) {
        EXPECT_EQ(run.result.exit_status, 0);
        EXPECT_EQ(run.result.err, "");
        for (const auto& [name, bytes] : lines)
          log.written.push_back(written_block(name, 1, existing));
        EXPECT_EQ(canonical(run.log), log.messages());
        expect_summaries(lines, here);
        continue;
      }
      EXPECT_EQ(run.result.exit_status, 1);
      const std::vector<Block> blocks = writer_blocks(run.log);
      ASSERT_EQ(blocks.size(), 2u);
      const std::string first = blocks[0][0].substr(std::string_view("Writing to file ").size());
      const std::string second = blocks[1][0].substr(std::string_view("Writing to file ").size());
      ASSERT_TRUE(lines.contains(first) && lines.contains(second) && first != second);
      EXPECT_EQ(run.result.err, io_error_report(second + " is the same file as " + first +
                                                ", written earlier in this run"));
      log.written = {written_block(first, 1, existing), {"Writing to file " + second}};
      EXPECT_EQ(canonical(run.log), log.messages());
      expect_summaries({{first, lines.at(first)}}, here);
    }
  }
  std::cout << "note: " << GetParam().kind << " takes" << measured << "\n";
}

// A summary left in lower case is the tool's own output, not an export: not
// read, and where the folder ignores case it is the summary of its group and
// replaced by it. A rerun over the summaries reads none of them, also where
// the folder lists them in lower case.
TEST_P(FileSystem, SummaryInAnotherCaseIsNotRead) {
  const std::string summary = "Zusammenfassung_1_2_2024.txt";
  const std::string leftover = "zusammenfassung_1_2_2024.txt";
  write_file(dir() / leftover, "1;2;2024;a\n");
  write_file(dir() / "c.txt", "1;2;2024;b\n");
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("run " + std::to_string(pass));
    const SageRun run = run_checked(dir());
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.err, "");
    const Existing existed = (pass == 2 || ignores_case()) ? Existing::yes : Existing::no;
    const ExpectedLog log{.files = {read_block("c.txt", 1)},
                          .entries = 1,
                          .groups = {group_line("1", "2", "2024", 1)},
                          .written = {written_block(summary, 1, existed)}};
    EXPECT_EQ(canonical(run.log), log.messages());
    std::map<std::string, std::string> expected = {{summary, crlf_lines({"1;2;2024;b"})}};
    if (!ignores_case()) expected[leftover] = "1;2;2024;a\n";
    expect_summaries(expected);
  }
}

// Links where the file system makes them: a link among the exports is not
// followed, and a summary name that is a link to an export is refused and
// the export left as it is.
TEST_P(FileSystem, LinksAreNotFollowedAndNotWrittenThrough) {
  const std::string summary = "Zusammenfassung_1001_3_2024.txt";
  const std::string input = "1001;3;2024;a\n";
  const ExpectedLog read_input{.files = {read_block("export.txt", 1)},
                               .entries = 1,
                               .groups = {group_line("1001", "3", "2024", 1)},
                               .written = {}};
  ExpectedLog converted = read_input;
  converted.written = {written_block(summary, 1)};
  ExpectedLog refused = read_input;
  refused.written = {{"Writing to file " + summary}};
  const std::string refusal =
      io_error_report(summary + " is the same file as the input file ./sub/export.txt");
  // A link made that the file system does not show as one.
  struct NotShown {
    std::string why;
  };
  struct Case {
    std::string name;
    // Makes the link in `root` (below it, the run's folder is run/).
    std::function<void(const fs::path& root)> link;
    int exit_status;
    std::string err;
    const ExpectedLog& log;
    std::function<void(const fs::path& run_dir)> expect_files;
  };
  const std::vector<Case> cases = {
      {"a symbolic link to an export outside the folder",
       [](const fs::path& root) {
         write_file(root / "elsewhere/other.txt", "1001;3;2024;not to be read\n");
         fs::create_symlink("../elsewhere/other.txt", root / "run/link.txt");
       },
       0, "", converted,
       [&](const fs::path& run_dir) {
         expect_summaries({{summary, crlf_lines({"1001;3;2024;a"})}}, run_dir);
       }},
      {"a summary name that is a symbolic link to an export",
       [&](const fs::path& root) { fs::create_symlink("sub/export.txt", root / "run" / summary); },
       1, refusal, refused,
       [&](const fs::path& run_dir) {
         EXPECT_EQ(fs::read_symlink(run_dir / summary), "sub/export.txt");
       }},
      {"a summary name that is a hard link to an export",
       [&](const fs::path& root) {
         fs::create_hard_link(root / "run/sub/export.txt", root / "run" / summary);
         // sshfs makes the link on the server but shows its two names as two
         // files (SFTP tells no inode numbers): no program can tell them.
         if (!fs::equivalent(root / "run/sub/export.txt", root / "run" / summary)) {
           throw NotShown{"the two names of the link show as two files"};
         }
       },
       1, refusal, refused,
       [&](const fs::path& run_dir) { EXPECT_EQ(read_file(run_dir / summary), input); }},
  };
  std::string not_made;
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE(c.name);
    const fs::path root = dir() / ("case" + std::to_string(index));
    write_file(root / "run/sub/export.txt", input);
    try {
      c.link(root);
    } catch (const fs::filesystem_error& error) {
      not_made += "\n  " + c.name + ": " + error.code().message();
      continue;
    } catch (const NotShown& not_shown) {
      not_made += "\n  " + c.name + ": " + not_shown.why;
      continue;
    }
    const SageRun run = run_checked(root / "run");
    EXPECT_EQ(run.result.exit_status, c.exit_status);
    EXPECT_EQ(run.result.err, c.err);
    EXPECT_EQ(canonical(run.log), c.log.messages());
    c.expect_files(root / "run");
  }
  if (not_made.size() > 0) {
    std::cout << "note: " << GetParam().kind << " cannot make or show these links:" << not_made
              << "\n";
  }
  if (std::count(not_made.begin(), not_made.end(), '\n') == static_cast<long>(cases.size())) {
    GTEST_SKIP() << GetParam().kind << " makes no links";
  }
}

// Seven descriptors are enough on every file system: the three standard
// streams, the start folder that the run's lock holds, log.txt, one folder
// listing and one input.
TEST_P(FileSystem, SevenDescriptorsAreEnough) {
  if (run({"prlimit", "--version"}, dir()).exit_status != 0) {
    GTEST_SKIP() << "prlimit (util-linux) is missing";
  }
  write_file(dir() / "a/b/c/d/tief.txt", "1001;3;2024;tief\n");
  write_file(dir() / "a/b/mitte.txt", "1002;3;2024;mitte\n");
  write_file(dir() / "oben.txt", "1001;3;2024;oben\n");
  const SageRun run = run_checked(dir(), faults::with_descriptor_limit(7));
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  const ExpectedLog log{
      .files = {read_block("tief.txt", 1), read_block("mitte.txt", 1), read_block("oben.txt", 1)},
      .entries = 3,
      .groups = {group_line("1001", "3", "2024", 2), group_line("1002", "3", "2024", 1)},
      .written = {written_block("Zusammenfassung_1001_3_2024.txt", 2),
                  written_block("Zusammenfassung_1002_3_2024.txt", 1)}};
  EXPECT_EQ(canonical(run.log), log.messages());
  const std::map<std::string, std::string> both_orders[] = {
      {{"Zusammenfassung_1001_3_2024.txt", crlf_lines({"1001;3;2024;tief", "1001;3;2024;oben"})},
       {"Zusammenfassung_1002_3_2024.txt", crlf_lines({"1002;3;2024;mitte"})}},
      {{"Zusammenfassung_1001_3_2024.txt", crlf_lines({"1001;3;2024;oben", "1001;3;2024;tief"})},
       {"Zusammenfassung_1002_3_2024.txt", crlf_lines({"1002;3;2024;mitte"})}}};
  // The walk's order decides which of the two lines of 1001 comes first.
  const fs::path summary = dir() / "Zusammenfassung_1001_3_2024.txt";
  std::error_code error;
  const bool top_first =
      fs::exists(summary, error) && read_file(summary).starts_with("1001;3;2024;oben");
  expect_summaries(both_orders[top_first ? 1 : 0]);
}

// A rerun over a longer summary and a longer log.txt cuts both to what this
// run writes. On smbnetfs cutting a file opened for writing only fails (and
// empties it all the same); the file must then be opened again with
// truncation.
TEST_P(FileSystem, RerunCutsLongerSummaryAndLog) {
  const std::string summary = "Zusammenfassung_1001_3_2024.txt";
  write_file(dir() / "export.txt", "1001;3;2024;neu\n");
  write_file(dir() / summary,
             crlf_lines({"1001;3;2024;alt eins", "1001;3;2024;alt zwei", "1001;3;2024;alt drei"}));
  std::string old_log;
  for (int line = 0; line < 200; ++line) {
    old_log += "2024-02-01 08:00:00 Reading file alt_" + std::to_string(line) + ".txt\n";
  }
  write_file(dir() / "log.txt", old_log);
  // run_checked also compares log.txt with the standard output.
  const SageRun run = run_checked(dir());
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  const ExpectedLog log{.files = {read_block("export.txt", 1)},
                        .entries = 1,
                        .groups = {group_line("1001", "3", "2024", 1)},
                        .written = {written_block(summary, 1, Existing::yes)}};
  EXPECT_EQ(canonical(run.log), log.messages());
  expect_summaries({{summary, crlf_lines({"1001;3;2024;neu"})}});
}

// A colleague saves an export on the share's server while the run reads it
// through the share (at the tool's first read of the file, after the bytes
// each case names), or just before the run, while the share's client still
// holds the file's old size and time. The save is made on the server's side
// of the folder. Where the client asks its server for an input's status, the
// run sees the save: a file saved during its read is skipped, one saved
// before it is read whole, not cut at the old size. Each case names the
// clients that do not show it, as the README says: sshfs answers from the
// cache of names and attributes it filled at the open (for 20 s) unless
// mounted with dir_cache=no, and samba reports the time a file had when it
// was opened for as long as the run holds it open, so that there only a
// change of size tells.
TEST_P(FileSystem, ASaveOnTheServerIsSeenWhereTheClientAsksItsServer) {
  const fs::path& server_side = GetParam().server_side;
  if (server_side.empty()) GTEST_SKIP() << GetParam().kind << " has no server side to save on";
  enum class Saved { WhileRead, BeforeTheRun };
  struct Case {
    std::string name;
    Saved when;
    std::size_t read_first;  // bytes the tool has read when the save comes
    std::string before;      // the file as the client has it
    std::string after;       // the file as the colleague saves it
    std::set<std::string> not_seen_on;
  };
  const std::vector<Case> cases = {
      // Neither shorter nor longer: only the time tells, a day apart.
      {"a save of the same size during the read",
       Saved::WhileRead,
       23,
       "1002;3;2024;Alt;100,00\n1002;3;2024;Alt;200,00\n",
       "1002;3;2024;Neu;300,00\n1002;3;2024;Neu;400,00\n",
       {"sshfs", "smbnetfs"}},
      {"a longer save during the read: the old size would cut an amount",
       Saved::WhileRead,
       0,
       "1002;3;2024;Alt;100,00\n",
       "1002;3;2024;Neu;2222222,22\n1002;3;2024;Neu;300,00\n",
       {"sshfs"}},
      {"a longer save just before the run: the old size would cut an amount",
       Saved::BeforeTheRun,
       0,
       "1002;3;2024;Alt;100,00\n",
       "1002;3;2024;Neu;2222222,22\n1002;3;2024;Neu;300,00\n",
       {}},
  };
  const std::string other_summary = crlf_lines({"1001;3;2024;Lehmann;100,00"});
  const std::string changed_summary = "Zusammenfassung_1002_3_2024.txt";
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE(c.name);
    const std::string folder = "case" + std::to_string(index);
    const fs::path here = dir() / folder;
    const fs::path server = server_side / dir().filename() / folder;
    write_file(here / "export.txt", "1001;3;2024;Lehmann;100,00\n");
    write_file(here / "changing.txt", c.before);
    fs::last_write_time(server / "changing.txt",
                        fs::last_write_time(server / "changing.txt") - std::chrono::hours(24));
    // Read through the share, so that its client holds the old state.
    ASSERT_EQ(read_file(here / "changing.txt"), c.before);
    // Saved in place, as an editor saves over a file on the server.
    write_file(server / "saved.tmp", c.after);
    const std::string save = "cat '" + (server / "saved.tmp").string() + "' 1<>'" +
                             (server / "changing.txt").string() + "'";
    if (c.when == Saved::BeforeTheRun) {
      ASSERT_EQ(run({"sh", "-c", save}, here).exit_status, 0);
    }
    const RunResult result =
        c.when == Saved::WhileRead
            ? run_sage(here, faults::change_on_read(here / "changing.txt", save, c.read_first))
            : run_sage(here);
    fs::remove(server / "saved.tmp");
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(read_file(server / "changing.txt"), c.after) << "the save was not made";
    const std::map<std::string, std::string> written = summaries(here);
    if (c.not_seen_on.contains(GetParam().kind)) {
      // The limit as it is: the run files a text that is not the file.
      ASSERT_TRUE(written.contains(changed_summary)) << "the save was seen after all";
      EXPECT_NE(written.at(changed_summary),
                crlf_lines({"1002;3;2024;Neu;2222222,22", "1002;3;2024;Neu;300,00"}));
      std::cout << "note: " << GetParam().kind << " does not show " << c.name
                << "; the run filed:\n"
                << written.at(changed_summary);
      continue;
    }
    ExpectedLog log{.files = {read_block("export.txt", 1)},
                    .entries = 1,
                    .groups = {group_line("1001", "3", "2024", 1)},
                    .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1)}};
    std::map<std::string, std::string> expected = {
        {"Zusammenfassung_1001_3_2024.txt", other_summary}};
    if (c.when == Saved::WhileRead) {
      log.files.push_back(unreadable_block("changing.txt", CHANGED_WHILE_READ));
    } else {
      log.files.push_back(read_block("changing.txt", 2));
      log.entries = 3;
      log.groups.push_back(group_line("1002", "3", "2024", 2));
      log.written.push_back(written_block(changed_summary, 2));
      expected[changed_summary] =
          crlf_lines({"1002;3;2024;Neu;2222222,22", "1002;3;2024;Neu;300,00"});
    }
    EXPECT_EQ(canonical(messages(result.out)), log.messages());
    expect_summaries(expected, here);
  }
}

}  // namespace
}  // namespace e2e
}  // namespace test_support
