// Files made and read by their exact names, for fixtures whose names the
// plain Win32 calls (and so std::filesystem and the file streams there) would
// change: a trailing dot or blank is cut, "nul.txt" opens a device, and a
// path longer than MAX_PATH fails. On Windows every call goes by the name in
// \\?\ form; on POSIX names are never changed and the plain calls are used.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class ExactFiles {
 public:
  // `root` is an existing directory given by its full name (a TempDir's).
  explicit ExactFiles(std::filesystem::path root);
  ExactFiles(const ExactFiles&) = delete;
  ExactFiles& operator=(const ExactFiles&) = delete;
  // Removes every top-level name it made, with all below it, by exact
  // names: a plain recursive removal would miss "Lohn." and go too deep.
  ~ExactFiles();

  // Writes `bytes` to `relative` ("Lohn./b.txt", UTF-8, "/" between names)
  // below the root, creating the directories on the way.
  void write(std::string_view relative, std::string_view bytes);
  void make_directory(std::string_view relative);
  // The bytes of `relative`, or nullopt when it cannot be read.
  std::optional<std::string> read(std::string_view relative) const;
  // The names listed directly in `relative` ("" for the root), sorted, as UTF-8.
  std::vector<std::string> list(std::string_view relative = "") const;
  // The name the system calls get for `relative` (\\?\ form on Windows).
  std::filesystem::path system_name(std::string_view relative) const;

 private:
  std::filesystem::path m_root;
  std::vector<std::string> m_made;  // top-level names, to remove
  void remember(std::string_view relative);
};

}  // namespace test_support
