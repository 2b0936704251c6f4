// The input and the checks of the end-to-end tests in which one summary
// cannot be written: four groups of three lines each, of which the third
// group's summary name is blocked.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"

namespace test_support::e2e {

inline constexpr int GROUP_COUNT = 4;
inline constexpr int LINES_PER_GROUP = 3;
inline constexpr int BLOCKED_GROUP = 2;

std::string client(int group);
std::string summary_name(int group);
// The `line`-th entry line of `group`.
std::string entry(int group, int line);
// The summary bytes of the first `lines` lines of `group`.
std::string summary_bytes(int group, int lines = LINES_PER_GROUP);

// The summary name that each test blocks in its own way.
inline const std::string BLOCKED = summary_name(BLOCKED_GROUP);

// Writes the groups, their lines interleaved, to `dir`/sub/export.txt.
void write_groups_input(const std::filesystem::path& dir);

// The log of reading that input, with no summary written yet.
ExpectedLog groups_input_log();

// What a writing run that failed on BLOCKED must leave: the report of
// `cause` and exit status 1, the blocked file's block as the last one of the
// log, with the overwrite line as `existed` says and without a count line,
// every summary before it complete and every one after it as it was: absent,
// or as `before` (the other summary files there before the run, by name)
// holds it. The blocked name itself is the caller's to check.
void expect_writing_stopped_at_blocked(const std::filesystem::path& dir, const SageRun& run,
                                       const std::string& cause, Existing existed,
                                       const std::map<std::string, std::string>& before = {});

}  // namespace test_support::e2e
