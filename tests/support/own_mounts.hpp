// Mounts that a test makes for itself: a pipe or device bound over a listed
// file, a small ext4 file system of its own. They are made in a mount
// namespace that belongs to the test process alone, so that no mount is left
// behind however the process ends (the system drops the namespace with its
// last process), and each one is also unmounted as soon as its guard goes.
// POSIX (Linux) only, and only for root; elsewhere the tests skip.
#pragma once

#ifndef _WIN32

#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_dir.hpp"

namespace test_support::own_mounts {

// Why this process cannot mount here (not root, no namespace of its own),
// or empty when it can. The first call enters the namespace.
std::string why_unavailable();

// `source` (a file, pipe or device) seen at `target`, an existing file, for
// as long as the guard lives. A listing of `target`'s folder still shows
// what lies under the mount: a regular file.
class BindMount {
 public:
  // Nullptr, and the reason in `why`, when it cannot be made.
  static std::unique_ptr<BindMount> make(const std::filesystem::path& source,
                                         const std::filesystem::path& target, std::string& why);
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  ~BindMount();

 private:
  explicit BindMount(std::filesystem::path target) : m_target(std::move(target)) {}
  std::filesystem::path m_target;
};

// A fresh ext4 file system of 16 MiB in one block group, in a file of its
// own, loop-mounted on an empty folder. ext4 hands a freed inode number to
// the next new file or folder of the group: here nothing else takes it.
class OwnExt4 {
 public:
  // Nullptr, and the reason in `why`, when it cannot be made.
  static std::unique_ptr<OwnExt4> make(std::string& why);
  OwnExt4(const OwnExt4&) = delete;
  OwnExt4& operator=(const OwnExt4&) = delete;
  ~OwnExt4();

  // The mounted file system's root.
  const std::filesystem::path& root() const { return m_root; }

 private:
  OwnExt4() = default;
  TempDir m_files{TempDir::CurrentDir::Keep};  // the image and the mount point
  std::filesystem::path m_root;
};

}  // namespace test_support::own_mounts

#endif
