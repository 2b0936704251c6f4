// Runs the built tool for the end-to-end tests and checks what must hold
// after every run, whatever its inputs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/run.hpp"

namespace test_support::e2e {

struct SageRun {
  RunResult result;
  std::vector<std::string> log;  // the messages of log.txt, timestamps cut
};

// Runs the tool in `dir` (see run_sage for `prefix` and `args`) and checks,
// as non-fatal failures: the run ended in time, every log line carries a
// timestamp, the standard output holds exactly the bytes of log.txt, and no
// input file below `dir` changed.
SageRun run_checked(const std::filesystem::path& dir, const std::vector<std::string>& prefix = {},
                    const std::vector<std::string>& args = {});

// Every summary file in `dir`, by name, with its bytes.
std::map<std::string, std::string> summaries(const std::filesystem::path& dir);

// The bytes of a summary file holding `lines`: each one ended by CR LF.
std::string crlf_lines(std::initializer_list<std::string_view> lines);

// The stderr report of a failed write whose system error reads `cause`.
std::string io_error_report(std::string_view cause);

#ifndef _WIN32  // file owners are POSIX users; Windows has none to hand a tree to
// Gives `root` and everything below it (links themselves, not their
// targets) to `uid` and `gid`.
void chown_tree(const std::filesystem::path& root, uid_t uid, gid_t gid);
#endif

}  // namespace test_support::e2e
