#include "support/files.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {
namespace {

// `path` as UTF-8 text. path::string() would convert a Windows name through
// the C runtime's narrow encoding; on POSIX both keep the bytes.
std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Whether `name` is a summary's: its prefix in any letter case, since where
// names ignore case (Windows, FAT, exFAT, shares, lowntfs-3g listing every
// name in lower case) "zusammenfassung_..." is the file the tool writes as
// "Zusammenfassung_...".
bool is_summary_name(std::string_view name) {
  constexpr std::string_view prefix = "Zusammenfassung";
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return name.size() >= prefix.size() &&
         std::ranges::equal(name.substr(0, prefix.size()), prefix, {}, lower, lower);
}

}  // namespace

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::map<std::string, FileState> snapshot_inputs(const std::filesystem::path& root) {
  std::map<std::string, FileState> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    const std::string name = utf8(it->path().filename());
    if (is_summary_name(name) || name == "log.txt") continue;
    std::string bytes;
    try {
      bytes = read_file(it->path());
    } catch (const std::exception&) {
      bytes = "<unreadable>";
    }
    files[utf8(std::filesystem::relative(it->path(), root))] = {
        std::move(bytes), std::filesystem::last_write_time(it->path(), error)};
  }
  return files;
}

std::vector<std::string> summary_files(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = utf8(entry.path().filename());
    if (is_summary_name(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace test_support
