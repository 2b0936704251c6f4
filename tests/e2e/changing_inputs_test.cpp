// An input that another program changes between the tool's open of it and
// the end of its read (it shrinks, grows by the rest of a line or by whole
// lines, or is rewritten in place with the same size) is skipped with a warning, and
// nothing of it is filed: its text may be cut inside an amount or mix two
// versions. The other files are converted as usual, and the next run reads
// the changed file whole. A preloaded library makes the change at the tool's
// first read of the file, after the bytes each case names.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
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
using namespace std::chrono_literals;

constexpr std::string_view CHANGED_WHILE_READ =
    R"(Error { kind: Interrupted, message: "the file changed while it was read" })";
constexpr std::string_view OTHER_SUMMARY = "Zusammenfassung_1001_3_2024.txt";
constexpr std::string_view CHANGED_SUMMARY = "Zusammenfassung_1002_3_2024.txt";
const std::string OTHER_INPUT = "1001;3;2024;Lehmann;100,00\n1001;3;2024;Krause;200,00\n";

TEST(ChangingInputs, AFileChangedWhileItIsReadIsSkippedAndReadWholeByTheNextRun) {
#ifdef _WIN32
  GTEST_SKIP() << "the change is made by a library preloaded into the tool (LD_PRELOAD), which "
                  "Windows has not; OpenedFiles.AnInputChangedBetweenItsOpenAndItsReadIsRefused "
                  "checks the Windows side";
#else
  struct Case {
    std::string name;
    std::string before;      // the file at the tool's open
    bool backdated;          // its time of last change set a day back before the run
    std::size_t read_first;  // bytes the tool has read when the change comes
    std::string command;     // run in the tool's folder, on changing.txt
    std::string after;       // the file once the command ran
    std::vector<std::string> lines_next_run;
  };
  const std::vector<Case> cases = {
      {"shrinks while it is read: the last amount would be cut",
       "1002;3;2024;Name 35;1035,35\n1002;3;2024;Name 36;1036,36\n",
       false,
       28,
       "truncate -s -2 changing.txt",
       "1002;3;2024;Name 35;1035,35\n1002;3;2024;Name 36;1036,3",
       {"1002;3;2024;Name 35;1035,35", "1002;3;2024;Name 36;1036,3"}},
      {"grows by the rest of a line that was half written at the open",
       "1002;3;2024;Schulz;2345,67\n1002;3;2024;Meier;1",
       false,
       0,
       "printf '234,56\\n' >>changing.txt",
       "1002;3;2024;Schulz;2345,67\n1002;3;2024;Meier;1234,56\n",
       {"1002;3;2024;Schulz;2345,67", "1002;3;2024;Meier;1234,56"}},
      // Whole lines: nothing would be cut, but the text would not be the file's.
      {"grows by whole lines after the open",
       "1002;3;2024;a\n1002;3;2024;b\n",
       false,
       0,
       "printf '1002;3;2024;c\\n1002;3;2024;d\\n' >>changing.txt",
       "1002;3;2024;a\n1002;3;2024;b\n1002;3;2024;c\n1002;3;2024;d\n",
       {"1002;3;2024;a", "1002;3;2024;b", "1002;3;2024;c", "1002;3;2024;d"}},
      // Rewritten in place, never shorter or longer: only the time tells.
      {"rewritten with the same size while it is read: two versions would mix",
       "1002;3;2024;Alt;100,00\n1002;3;2024;Alt;200,00\n",
       true,
       23,
       "printf '1002;3;2024;Neu;300,00\\n1002;3;2024;Neu;400,00\\n' 1<>changing.txt",
       "1002;3;2024;Neu;300,00\n1002;3;2024;Neu;400,00\n",
       {"1002;3;2024;Neu;300,00", "1002;3;2024;Neu;400,00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path changing = dir.path() / "changing.txt";
    write_file(dir.path() / "export.txt", OTHER_INPUT);
    write_file(changing, c.before);
    if (c.backdated) fs::last_write_time(changing, fs::last_write_time(changing) - 24h);

    const RunResult changed =
        run_sage(dir.path(), faults::change_on_read(changing, c.command, c.read_first));
    EXPECT_FALSE(changed.timed_out);
    EXPECT_EQ(changed.exit_status, 0);
    EXPECT_EQ(changed.err, "");
    ASSERT_EQ(read_file(changing), c.after) << "the change was not made";
    EXPECT_EQ(read_file(dir.path() / "export.txt"), OTHER_INPUT);
    EXPECT_EQ(changed.out, read_file(dir.path() / "log.txt"));
    const ExpectedLog skipped{.files = {read_block("export.txt", 2),
                                        unreadable_block("changing.txt", CHANGED_WHILE_READ)},
                              .entries = 2,
                              .groups = {group_line("1001", "3", "2024", 2)},
                              .written = {written_block(OTHER_SUMMARY, 2)}};
    EXPECT_EQ(canonical(messages(changed.out)), skipped.messages());
    const std::string other_summary =
        crlf_lines({"1001;3;2024;Lehmann;100,00", "1001;3;2024;Krause;200,00"});
    EXPECT_EQ(summaries(dir.path()),
              (std::map<std::string, std::string>{{std::string(OTHER_SUMMARY), other_summary}}));

    const SageRun next = run_checked(dir.path());
    EXPECT_EQ(next.result.exit_status, 0);
    EXPECT_EQ(next.result.err, "");
    std::string changed_summary;
    for (const std::string& line : c.lines_next_run) (changed_summary += line) += "\r\n";
    const auto entries = static_cast<std::uint32_t>(c.lines_next_run.size());
    const ExpectedLog whole{
        .files = {read_block("export.txt", 2), read_block("changing.txt", entries)},
        .entries = 2 + entries,
        .groups = {group_line("1001", "3", "2024", 2), group_line("1002", "3", "2024", entries)},
        .written = {written_block(OTHER_SUMMARY, 2, Existing::yes),
                    written_block(CHANGED_SUMMARY, entries)}};
    EXPECT_EQ(canonical(next.log), whole.messages());
    EXPECT_EQ(summaries(dir.path()), (std::map<std::string, std::string>{
                                         {std::string(OTHER_SUMMARY), other_summary},
                                         {std::string(CHANGED_SUMMARY), changed_summary}}));
  }
#endif
}

}  // namespace
}  // namespace test_support::e2e
