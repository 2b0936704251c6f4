/*
 * Sets up a uniquely named directory in the constructor and takes it down in the destructor. The
 * working directory belongs to the whole process, so objects that enter their directories must be
 * destroyed in reverse order of creation. Setup errors throw, while the cleanup calls report into
 * an error code that is not acted on.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>

namespace test_support {

TempDir::TempDir(CurrentDir current) : m_entered(current == CurrentDir::Enter) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0;; ++attempt) {
    auto candidate = base / ("qel-test-" + std::to_string(random()) + "-" +
                             std::to_string(counter.fetch_add(1)));
    std::error_code error;
    // An existing name yields false without an error, so a directory made by someone else is not
    // adopted. The 102nd failure throws.
    if (std::filesystem::create_directory(candidate, error)) {
      m_path = std::filesystem::canonical(candidate);
      break;
    }
    if (attempt > 100) throw std::runtime_error("cannot create a temporary directory");
  }
  if (m_entered) {
    m_previous = std::filesystem::current_path();
    std::filesystem::current_path(m_path);
  }
}

TempDir::~TempDir() {
  std::error_code error;
  // Leave before deleting, since Windows refuses to remove a current directory.
  if (m_entered) std::filesystem::current_path(m_previous, error);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const bool failed = test != nullptr && test->result()->Failed();
  if (failed && std::getenv("QEL_KEEP_TEST_DIRS") != nullptr) return;
  // Tests may leave read-only directories behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           m_path, std::filesystem::directory_options::skip_permission_denied, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // Changing permissions follows links, so a link could alter a directory outside the tree.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, error);
    }
  }
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  std::filesystem::remove_all(m_path, error);
}

}  // namespace test_support
