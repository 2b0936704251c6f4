/*
 * Reads the list of mounted test folders from the environment and measures how a folder treats
 * letter case.
 */
#include "support/mounts.hpp"

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

namespace test_support {

std::vector<MountedFolder> mounted_folders() {
  std::vector<MountedFolder> folders;
  const char* listed = std::getenv("QEL_TEST_MOUNTS");
  if (listed == nullptr) return folders;
  // Cuts off one entry per round. "bindfs=/mnt/a=/srv/a" gives kind bindfs, path /mnt/a and server
  // side /srv/a; a path therefore cannot contain "=" or ";".
  std::string_view rest = listed;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t equals = entry.find('=');
    // Skips entries with no "=", no kind or nothing after it, including the empty one between two
    // semicolons.
    if (equals == std::string_view::npos || equals == 0 || equals + 1 == entry.size()) continue;
    const std::string_view paths = entry.substr(equals + 1);
    const std::size_t second = paths.find('=');
    folders.push_back(
        {std::string(entry.substr(0, equals)), std::filesystem::path(paths.substr(0, second)),
         second == std::string_view::npos ? std::filesystem::path()
                                          : std::filesystem::path(paths.substr(second + 1))});
  }
  return folders;
}

bool folder_ignores_case(const std::filesystem::path& folder) {
  // The folder must be writable and hold no CASE_PROBE.TMP; if the probe cannot be created, the
  // answer is false.
  const std::filesystem::path probe = folder / "case_probe.tmp";
  { std::ofstream(probe) << "probe"; }
  std::error_code error;
  const bool ignores = std::filesystem::exists(folder / "CASE_PROBE.TMP", error);
  std::filesystem::remove(probe, error);
  return ignores;
}

}  // namespace test_support
