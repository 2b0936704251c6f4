// The check of a run over the groups input (blocked_summary.hpp) that could
// not have log.txt: everything but the log is as in any other run.
#pragma once

#include <filesystem>
#include <string>

#include "support/run.hpp"

namespace test_support::e2e {

// Checks a run over write_groups_input that could not have log.txt: it
// ended in time with status 0, every summary whole, the log lines on the
// standard output only, and each of them reported on the standard error
// stream with `io_error` (the reason log.txt cannot be used).
void expect_whole_run_without_log(const RunResult& result, const std::filesystem::path& dir,
                                  const std::string& io_error);

}  // namespace test_support::e2e
