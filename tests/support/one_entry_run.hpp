// A run over a folder whose one input holds a single entry: the form of the
// tests in which only the input's name changes, and with it how the log
// shows that name.
#pragma once

#include <filesystem>
#include <string_view>

namespace test_support::e2e {

// The bytes of an input holding one entry of client 1001, March 2024.
inline constexpr std::string_view ONE_ENTRY = "1001;3;2024;x\n";

// Runs the tool in `dir`, whose one input holds ONE_ENTRY, and checks as
// non-fatal failures that the run converts it: status 0, nothing on the
// standard error stream, the summary of that entry alone, and a log that
// reads the input under the name `shown`.
void expect_one_entry_converted(const std::filesystem::path& dir, std::string_view shown);

}  // namespace test_support::e2e
