// A fresh directory for one test, made the current directory while it lives.
#pragma once

#include <filesystem>

namespace test_support {

class TempDir {
 public:
  // Whether the new directory becomes the current directory while it lives;
  // a directory beside the one a test works in keeps the current one.
  enum class CurrentDir { Enter, Keep };

  // Creates a unique directory under the system's temporary folder and, with
  // CurrentDir::Enter, makes it the current directory until destruction.
  explicit TempDir(CurrentDir current = CurrentDir::Enter);
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Restores the previous current directory and removes the tree (unless the
  // test failed and QEL_KEEP_TEST_DIRS is set).
  ~TempDir();

  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
  std::filesystem::path m_previous;
  bool m_entered;
};

}  // namespace test_support
