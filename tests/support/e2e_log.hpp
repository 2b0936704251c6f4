// The expected log of a whole run, and a form of a run's log in which the
// parts whose order the walk or the group map decides are sorted, so that two
// logs can be compared line by line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test_support::e2e {

// One "Reading file ..." or "Writing to file ..." line with its detail lines.
using Block = std::vector<std::string>;

// CONVERTER_VERSION is the project's version (CMakeLists.txt).
inline constexpr std::string_view STARTUP_LINE =
    "Starting qel Sage converter (version " CONVERTER_VERSION ")";

inline constexpr std::string_view SKIPPING = "    Error while reading file, skipping it: ";
inline constexpr std::string_view INVALID_UTF8 =
    "Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }";
inline constexpr std::string_view PERMISSION_DENIED =
    "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }";

// A file that was read: "Reading file `name`" and its entry count.
Block read_block(std::string_view name, std::uint32_t entries);
// A file skipped for a line that may not be filed; `line` is quoted as the
// log shows it (see shown_line), with no count of bytes left out.
Block invalid_line_block(std::string_view name, std::string_view line);
// A file that could not be read as text: the parser and then the reading run
// log the same warning with the I/O error's diagnostic form `io_error`.
Block unreadable_block(std::string_view name, std::string_view io_error);

// The warning, a block of its own, for a directory the walk could not list:
// `path` as the walk forms it ("./sub"), `io_error` in its diagnostic form.
std::string skipped_directory_line(std::string_view path, std::string_view io_error);

std::string group_line(std::string_view client, std::string_view month, std::string_view year,
                       std::uint32_t entries);

enum class Existing { no, yes };
// A summary file written in full: "Writing to file `name`", the overwrite
// line when the file existed, and the count line.
Block written_block(std::string_view name, std::uint32_t entries, Existing existing = Existing::no);

struct ExpectedLog {
  std::vector<Block> files;                        // every file read
  std::uint32_t entries = 0;                       // the total over all groups
  std::vector<std::string> groups;                 // group_line() per group
  std::vector<Block> written;                      // one block per summary file
  std::vector<std::string> skipped_directories{};  // skipped_directory_line() per directory
  // The whole log, in canonical() form.
  std::vector<std::string> messages() const;
};

// `messages` with the reading blocks, the group lines and the writer blocks
// each sorted. Everything else keeps its place.
std::vector<std::string> canonical(std::vector<std::string> messages);

// The writer's blocks in the order the run logged them.
std::vector<Block> writer_blocks(const std::vector<std::string>& messages);

}  // namespace test_support::e2e
