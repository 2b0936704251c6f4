// Windows' own folders, marked hidden and system ($RECYCLE.BIN, System
// Volume Information), are neither entered nor mentioned: an export deleted
// into the Recycle Bin would otherwise come back in the summaries. A folder
// that is only hidden or only system is an ordinary folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

// Sets `attributes` on `path`; the reason when the file system keeps none.
std::string set_attributes(const fs::path& path, DWORD attributes) {
  if (!::SetFileAttributesW(path.c_str(), attributes)) {
    return "SetFileAttributesW failed: " + std::to_string(::GetLastError());
  }
  if ((::GetFileAttributesW(path.c_str()) & attributes) != attributes) {
    return "this file system does not keep DOS attributes";
  }
  return "";
}

TEST(SystemFolders, TheRecycleBinIsNotReadAndFoldersWithOneMarkAre) {
  TempDir dir;
  write_file(dir.path() / "Lohnexport_2024_03.txt", "1001;3;2024;3100,00\n");
  const fs::path bin = dir.path() / "$RECYCLE.BIN";
  const fs::path deleted = bin / "S-1-5-21-3623811015-3361044348-30300820-1013/$RK3J9QA.txt";
  write_file(deleted, "1001;3;2024;3000,00\n");
  write_file(dir.path() / "Versteckt/versteckt.txt", "1002;3;2024;hidden\n");
  write_file(dir.path() / "System/system.txt", "1003;3;2024;system\n");
  for (const auto& [path, attributes] :
       std::map<fs::path, DWORD>{{bin, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
                                 {dir.path() / "Versteckt", FILE_ATTRIBUTE_HIDDEN},
                                 {dir.path() / "System", FILE_ATTRIBUTE_SYSTEM}}) {
    if (const std::string reason = set_attributes(path, attributes); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }

  const SageRun run = run_checked(dir.path());
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  const std::map<std::string, std::string> expected_files = {
      {"Zusammenfassung_1001_3_2024.txt", "1001;3;2024;3100,00\r\n"},
      {"Zusammenfassung_1002_3_2024.txt", "1002;3;2024;hidden\r\n"},
      {"Zusammenfassung_1003_3_2024.txt", "1003;3;2024;system\r\n"}};
  EXPECT_EQ(summaries(dir.path()), expected_files);
  const ExpectedLog expected{
      .files = {read_block("Lohnexport_2024_03.txt", 1), read_block("versteckt.txt", 1),
                read_block("system.txt", 1)},
      .entries = 3,
      .groups = {group_line("1001", "3", "2024", 1), group_line("1002", "3", "2024", 1),
                 group_line("1003", "3", "2024", 1)},
      .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1),
                  written_block("Zusammenfassung_1002_3_2024.txt", 1),
                  written_block("Zusammenfassung_1003_3_2024.txt", 1)}};
  EXPECT_EQ(canonical(run.log), expected.messages());
  EXPECT_EQ(read_file(deleted), "1001;3;2024;3000,00\n");
}

}  // namespace
}  // namespace test_support::e2e
