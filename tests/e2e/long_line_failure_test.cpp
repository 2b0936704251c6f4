// A line longer than the writer copies (1 MiB) goes out as itself and then
// its CR LF: a failure while the line itself is written ends the run, even
// when the system would take the line end right after (a disk full for a
// moment only), and the summary keeps the whole lines before it. Linux only
// (the fault is a preloaded library).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <cerrno>
#include <string>
#include <vector>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/faults.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

TEST(LongLineFailure, AFailureInsideALongLineEndsTheRunThoughTheLineEndCouldBeWritten) {
  TempDir dir;
  const std::string first_line = "1001;3;2024;a";
  const std::string long_line = "1001;3;2024;" + std::string(std::size_t{2} << 20, 'x');
  write_file(dir.path() / "export.txt", first_line + "\n" + long_line + "\n");
  const std::string name = "Zusammenfassung_1001_3_2024.txt";

  // The disk is full for one write, in the middle of the long line.
  const SageRun run = run_checked(
      dir.path(), faults::write_fails_once_at(
                      dir.path() / name, first_line.size() + 2 + long_line.size() / 2, ENOSPC));
  EXPECT_EQ(run.result.exit_status, 1);
  EXPECT_EQ(run.result.err, io_error_report("No space left on device (os error 28)"));
  const std::vector<Block> blocks = writer_blocks(run.log);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], Block{"Writing to file " + name});
  EXPECT_EQ(read_file(dir.path() / name), first_line + "\r\n");
}

}  // namespace
}  // namespace test_support::e2e
#endif
