// An input whose open fails after the file was opened gives back what it
// opened: under the lowest descriptor limit that reads a tree whole, one
// descriptor kept by every such input would leave none for the inputs after
// it, and each of them would fail with "Too many open files".
#include <gtest/gtest.h>

#ifndef _WIN32  // strace, pipes, device nodes, bind mounts and descriptor limits are POSIX here

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/faults.hpp"
#include "support/files.hpp"
#include "support/log_lines.hpp"
#include "support/own_mounts.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int INPUTS = 9;
constexpr int FAILING = 6;  // the first ones listed; the rest must still be read

// Runs the tool on nine inputs under seven descriptors (the standard
// streams, the start folder that the run's lock holds, log.txt, the listing
// of their folder and one input; the start folder's
// listing is read ahead and closed for it), with the first six listed made
// to fail after their open by `run`, and checks that each of them gets
// `warning` and that the three after them are read. `run` gets the paths of
// the failing ones, the start folder and the prefix of the limit, and
// returns the run, or sets a reason in `skip`.
using RunWithFailures =
    std::function<RunResult(const std::vector<fs::path>& failing, const fs::path& dir,
                            const std::vector<std::string>& prefix, std::string& skip)>;

void check_inputs_after_failures(const std::string& warning, const RunWithFailures& run) {
  TempDir dir;
  // In a folder of their own, which no run changes, so that the order in
  // which it is listed here is the order in which the run lists it.
  const fs::path inputs = dir.path() / "inputs";
  for (int input = 0; input < INPUTS; ++input) {
    const std::string client = std::to_string(4000 + input);
    write_file(inputs / ("input_" + std::to_string(input) + ".txt"), client + ";3;2024;x\n");
  }
  std::vector<fs::path> listed;
  for (const auto& entry : fs::directory_iterator(inputs)) listed.push_back(entry.path());
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(INPUTS));
  const std::vector<fs::path> failing(listed.begin(), listed.begin() + FAILING);

  ExpectedLog expected;
  std::map<std::string, std::string> expected_files;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::string name = listed[i].filename().string();
    if (i < failing.size()) {
      expected.files.push_back(unreadable_block(name, warning));
      continue;
    }
    const std::string line = read_file(listed[i]);
    const std::string client = line.substr(0, line.find(';'));
    const std::string summary = "Zusammenfassung_" + client + "_3_2024.txt";
    expected.files.push_back(read_block(name, 1));
    expected.groups.push_back(group_line(client, "3", "2024", 1));
    expected.written.push_back(written_block(summary, 1));
    expected_files[summary] = line.substr(0, line.size() - 1) + "\r\n";
    ++expected.entries;
  }

  std::string skip;
  const RunResult result = run(failing, dir.path(), faults::with_descriptor_limit(7), skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, read_file(dir.path() / "log.txt"));
  EXPECT_EQ(canonical(messages(result.out)), expected.messages());
  EXPECT_EQ(summaries(dir.path()), expected_files);
}

// The status query on each open descriptor fails, matched by its path; the
// identity the listing shows (asked by name) is left alone.
RunResult run_with_status_failures(const std::vector<fs::path>& failing, const fs::path& dir,
                                   const std::vector<std::string>& prefix, std::string& skip) {
  if (!faults::strace_can_inject()) {
    skip = "strace is missing or may not trace here; it fails the status queries";
    return {};
  }
  std::vector<std::string> options = faults::inject("statx", "EIO", failing);
  options.insert(options.end(), prefix.begin(), prefix.end());
  return run_sage(dir, options);
}

// A listing shows what lies under a mount, a regular file; opened, the name
// reaches the pipe or device bound over it. Each one is a file of its own
// (a node of /dev/null, not /dev/null itself): one file under two names is
// read once, and its second name would get another warning.
RunResult run_with_pipes_and_devices(const std::vector<fs::path>& failing, const fs::path& dir,
                                     const std::vector<std::string>& prefix, std::string& skip) {
  TempDir sources(TempDir::CurrentDir::Keep);
  std::vector<std::unique_ptr<own_mounts::BindMount>> mounts;
  for (std::size_t i = 0; i < failing.size(); ++i) {
    const fs::path source = sources.path() / ("source_" + std::to_string(i));
    const bool pipe = i % 2 == 0;
    if ((pipe ? ::mkfifo(source.c_str(), 0644)
              : ::mknod(source.c_str(), S_IFCHR | 0644, ::makedev(1, 3))) != 0) {
      skip = pipe ? "cannot make a pipe here" : "cannot make a device node here";
      return {};
    }
    auto mount = own_mounts::BindMount::make(source, failing[i], skip);
    if (!mount) return {};
    mounts.push_back(std::move(mount));
  }
  return run_sage(dir, prefix);
}

TEST(FailedOpens, InputsWhoseStatusCannotBeToldGiveBackTheirDescriptors) {
  check_inputs_after_failures(
      R"(Os { code: 5, kind: Uncategorized, message: "Input/output error" })",
      run_with_status_failures);
}

// Not checked with run_checked: its snapshot of the inputs, which goes by
// the listed types, would open the pipes and wait on them.
TEST(FailedOpens, PipesAndDevicesInTheirPlaceGiveBackTheirDescriptors) {
  check_inputs_after_failures(R"(Error { kind: InvalidInput, message: "not a regular file" })",
                              run_with_pipes_and_devices);
}

}  // namespace
}  // namespace test_support::e2e

#endif  // _WIN32
