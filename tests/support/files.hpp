// Small file helpers for tests: exact bytes in and out, and a snapshot of a
// tree to prove that a run changed none of its inputs.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Creates the parent directories and writes `bytes` exactly.
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

struct FileState {
  std::string bytes;
  std::filesystem::file_time_type modified;
  bool operator==(const FileState&) const = default;
};

// Every regular file below `root` (links not followed) whose name does not
// begin with "Zusammenfassung" (in any letter case) and is not
// log.txt, keyed by relative path.
std::map<std::string, FileState> snapshot_inputs(const std::filesystem::path& root);

// Names of the summary files in `dir` (by the same prefix rule), sorted.
std::vector<std::string> summary_files(const std::filesystem::path& dir);

}  // namespace test_support
