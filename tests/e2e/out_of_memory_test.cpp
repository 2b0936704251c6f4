// Memory that runs out. An input that the memory the run may use cannot
// hold, whether its text or the room to file its lines, is skipped as an
// unreadable one, with its lines taken back, and every other summary is
// written; memory that runs out where nothing can be skipped, while the
// summaries are written, ends the run with status 1 and a report, never as
// an internal fault. Every limit is set from the address space the tool
// itself takes here (vm_peak.hpp), so that it holds on any machine and in
// any build.
#include <gtest/gtest.h>

#ifndef _WIN32  // address-space limits (prlimit) and a preloaded library

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/vm_peak.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view OUT_OF_MEMORY =
    R"(Error { kind: OutOfMemory, message: "not enough memory to read the file" })";

// What a limited run may take beyond what the run of the small inputs alone
// took: room for them, far too little for the big input.
constexpr long MARGIN_KB = 64 * 1024;

// The small inputs every run of the first test reads, with their summaries.
const std::map<std::string, std::string> SMALL_INPUTS = {
    {"a.txt", "1001;3;2024;a\n"},
    {"b.txt", "1002;3;2024;b\n"},
};
const std::map<std::string, std::string> SMALL_SUMMARIES = {
    {"Zusammenfassung_1001_3_2024.txt", "1001;3;2024;a\r\n"},
    {"Zusammenfassung_1002_3_2024.txt", "1002;3;2024;b\r\n"},
};

void write_small_inputs(const fs::path& dir) {
  for (const auto& [name, bytes] : SMALL_INPUTS) write_file(dir / name, bytes);
}

// A text as large as the limit leaves room for, but whose lines take more
// room again to be filed than the text itself: short header lines, 13
// bytes each, held as 16-byte places in their groups' lists. They cycle
// through clients 1001 to 1999, so that the filing adds many groups and
// lines to the groups of the small inputs, all of which must be taken back.
std::string short_header_lines(std::size_t bytes) {
  std::string block;
  for (int client = 1001; client < 2000; ++client) block += std::to_string(client) + ";3;2024;\n";
  std::string text;
  text.reserve(bytes + block.size());
  while (text.size() < bytes) text += block;
  return text;
}

// The tool's peak address space in kB
// on the small inputs alone, measured in a folder of its own.
long baseline_kb(const fs::path& records) {
  TempDir measured(TempDir::CurrentDir::Keep);
  write_small_inputs(measured.path());
  const fs::path record = records / "baseline";
  const SageRun run = run_checked(measured.path(), vm_peak::recorded(record));
  EXPECT_EQ(run.result.exit_status, 0);
  const vm_peak::Peaks peaks = vm_peak::read_peaks(record);
  EXPECT_TRUE(peaks.end_kb) << "the preloaded library recorded nothing";
  return peaks.end_kb.value_or(0);
}

// Only the log up to the writer's heading: what a run that ends while it
// writes logs whole.
std::vector<std::string> up_to_writing(std::vector<std::string> messages) {
  const auto heading = std::find(messages.begin(), messages.end(), "#### Writing files:");
  if (heading != messages.end()) messages.erase(heading + 1, messages.end());
  return messages;
}

// No limit can hold a run under AddressSanitizer, which reserves terabytes
// of address space.
class OutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit can hold it";
#endif
  }
};

TEST_F(OutOfMemory, AnInputTooLargeForTheMemoryIsSkippedAndEveryOtherSummaryWritten) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& big)> write_big;
  };
  const Case cases[] = {
      // A file of holes: its text would take three times the room, and it
      // costs no disk.
      {"its text does not fit",
       [](const fs::path& big) {
         write_file(big, "");
         fs::resize_file(big, std::uintmax_t{3} * MARGIN_KB * 1024);
       }},
      {"its text fits, its lines do not",
       [](const fs::path& big) {
         write_file(big, short_header_lines(std::size_t{5} * MARGIN_KB * 1024 / 8));
       }},
  };
  TempDir records(TempDir::CurrentDir::Keep);
  const long limit_kb = baseline_kb(records.path()) + MARGIN_KB;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_small_inputs(dir.path());
    c.write_big(dir.path() / "big.txt");

    const SageRun run =
        run_checked(dir.path(), vm_peak::recorded(records.path() / "limited", limit_kb));
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.err, "");
    const ExpectedLog expected{
        .files = {read_block("a.txt", 1), read_block("b.txt", 1),
                  unreadable_block("big.txt", OUT_OF_MEMORY)},
        .entries = 2,
        .groups = {group_line("1001", "3", "2024", 1), group_line("1002", "3", "2024", 1)},
        .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1),
                    written_block("Zusammenfassung_1002_3_2024.txt", 1)},
    };
    // Compared whole only when the big input was skipped: its filed lines
    // would fill the failure message.
    ASSERT_LT(run.log.size(), 100u) << "the big input was filed";
    EXPECT_EQ(canonical(run.log), expected.messages());
    EXPECT_EQ(summaries(dir.path()), SMALL_SUMMARIES);
  }
}

// Every summary the run writes is kept in mind to the end (a later one that
// reaches it is refused), so the memory a run takes grows while it writes:
// with many groups whose summary names are as long as a name may be, it
// grows by several MB. The limit lies halfway between the peak when the
// writing begins and the peak of a whole run.
TEST_F(OutOfMemory, MemoryThatRunsOutWhileWritingEndsTheRunWithStatus1) {
  constexpr int GROUPS = 24000;
  std::string input;
  std::map<std::string, std::string> whole_summaries;
  ExpectedLog expected{
      .files = {read_block("export.txt", GROUPS)}, .entries = GROUPS, .groups = {}, .written = {}};
  for (int group = 0; group < GROUPS; ++group) {
    const std::string client = std::string(200, 'k') + std::to_string(100000 + group);
    const std::string line = client + ";3;2024;x";
    input += line + "\n";
    whole_summaries["Zusammenfassung_" + client + "_3_2024.txt"] = line + "\r\n";
    expected.groups.push_back(group_line(client, "3", "2024", 1));
  }

  TempDir records(TempDir::CurrentDir::Keep);
  vm_peak::Peaks peaks;
  {
    TempDir measured;
    write_file(measured.path() / "export.txt", input);
    const SageRun run = run_checked(measured.path(), vm_peak::recorded(records.path() / "whole"));
    ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
    peaks = vm_peak::read_peaks(records.path() / "whole");
  }
  ASSERT_TRUE(peaks.writing_kb && peaks.end_kb) << "the preloaded library recorded nothing";
  const long writer_kb = *peaks.end_kb - *peaks.writing_kb;
  ASSERT_GE(writer_kb, 8 * 1024) << "the summaries take too little memory to run out among them";

  TempDir dir;
  write_file(dir.path() / "export.txt", input);
  const SageRun run = run_checked(
      dir.path(), vm_peak::recorded(records.path() / "limited", *peaks.writing_kb + writer_kb / 2));
  EXPECT_EQ(run.result.exit_status, 1);
  EXPECT_EQ(run.result.err, io_error_report("not enough memory to finish the run"));
  EXPECT_EQ(up_to_writing(canonical(run.log)), up_to_writing(expected.messages()));

  // Each summary begun is whole, but the last one, which memory ran out
  // for: not there, or empty.
  const std::vector<Block> blocks = writer_blocks(run.log);
  ASSERT_FALSE(blocks.empty());
  EXPECT_LT(blocks.size(), static_cast<std::size_t>(GROUPS));
  std::map<std::string, std::string> expected_summaries;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::string name = blocks[i].front().substr(std::string_view("Writing to file ").size());
    ASSERT_TRUE(whole_summaries.contains(name)) << blocks[i].front();
    if (i + 1 < blocks.size() || blocks[i].size() > 1) {
      EXPECT_EQ(blocks[i], written_block(name, 1));
      expected_summaries[name] = whole_summaries[name];
    } else if (fs::exists(dir.path() / name)) {
      expected_summaries[name] = "";
    }
  }
  EXPECT_GT(expected_summaries.size(), 1u) << "memory ran out before the writing";
  EXPECT_EQ(summaries(dir.path()), expected_summaries);
}

}  // namespace
}  // namespace test_support::e2e

#endif
