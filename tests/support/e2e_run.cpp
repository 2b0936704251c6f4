/*
 * Runs the tool once in a test directory and gathers what it left behind: its result, its log
 * messages and its summary files. run_checked() compares the inputs before and after the run and
 * reports differences through EXPECT macros, so it still returns the run for the test's own
 * checks. The other functions prepare expected bytes or the owner of a test tree.
 */
#include "support/e2e_run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

#include "support/files.hpp"
#include "support/log_lines.hpp"

namespace test_support::e2e {

SageRun run_checked(const std::filesystem::path& dir, const std::vector<std::string>& prefix,
                    const std::vector<std::string>& args) {
  // Has to be taken before the tool starts, or a change made by the run would be in both
  // snapshots.
  const auto inputs_before = snapshot_inputs(dir);
  SageRun run{run_sage(dir, prefix, args), {}};
  EXPECT_FALSE(run.result.timed_out);
  const std::string log_file = read_file(dir / "log.txt");
  EXPECT_EQ(run.result.out, log_file) << "stdout and log.txt differ";
  EXPECT_TRUE(log_file.empty() || log_file.ends_with('\n'));
  run.log = messages(log_file);
  for (const std::string& message : run.log) EXPECT_FALSE(message.starts_with("<no time>"));
  EXPECT_EQ(snapshot_inputs(dir), inputs_before) << "an input file changed";
  return run;
}

std::map<std::string, std::string> summaries(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : summary_files(dir)) {
    // From UTF-8: a plain std::string would be taken in the narrow encoding
    // on Windows, and a name with umlauts would not be found.
    const std::filesystem::path path = dir / std::u8string(name.begin(), name.end());
    // Leaves out names that are no regular file, such as a directory called like a summary.
    if (std::filesystem::is_regular_file(path)) files[name] = read_file(path);
  }
  return files;
}

std::string crlf_lines(std::initializer_list<std::string_view> lines) {
  std::string bytes;
  // The inner += returns `bytes`, so both appends go to it: "a" and "b" give "a\r\nb\r\n", and no
  // lines give no bytes.
  for (std::string_view line : lines) (bytes += line) += "\r\n";
  return bytes;
}

std::string io_error_report(std::string_view cause) {
  return "Error: IoError occurred\n\nCaused by:\n    " + std::string(cause) + "\n";
}

#ifndef _WIN32  // file owners are POSIX users; Windows has none to hand a tree to
void chown_tree(const std::filesystem::path& root, uid_t uid, gid_t gid) {
  const auto give = [&](const std::filesystem::path& path) {
    if (::lchown(path.c_str(), uid, gid) != 0) {
      throw std::system_error(errno, std::generic_category(), "lchown " + path.string());
    }
  };
  give(root);
  // The iterator does not enter linked directories, so the walk stays below `root`.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) give(entry.path());
}
#endif

}  // namespace test_support::e2e
