#include "support/own_mounts.hpp"

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "support/run.hpp"

namespace test_support::own_mounts {
namespace {

namespace fs = std::filesystem;

std::string system_error_text(const std::string& what) {
  return what + ": " + ::strerror(errno);
}

// Unmounts `path`; one still in use (a run killed in it) goes once its
// last user is gone.
void unmount(const fs::path& path) {
  if (::umount2(path.c_str(), 0) != 0) (void)::umount2(path.c_str(), MNT_DETACH);
}

}  // namespace

std::string why_unavailable() {
  static const std::string why = []() -> std::string {
    if (::geteuid() != 0) return "mounting needs root";
    // Fails while the process runs other threads (EINVAL).
    if (::unshare(CLONE_NEWNS) != 0) return system_error_text("no mount namespace of its own");
    // Nothing mounted here reaches the system's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return system_error_text("the mount namespace cannot be made private");
    }
    return {};
  }();
  return why;
}

std::unique_ptr<BindMount> BindMount::make(const fs::path& source, const fs::path& target,
                                           std::string& why) {
  why = why_unavailable();
  if (!why.empty()) return nullptr;
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    why = system_error_text("mount --bind " + source.string() + " " + target.string());
    return nullptr;
  }
  return std::unique_ptr<BindMount>(new BindMount(target));
}

BindMount::~BindMount() {
  unmount(m_target);
}

std::unique_ptr<OwnExt4> OwnExt4::make(std::string& why) {
  why = why_unavailable();
  if (!why.empty()) return nullptr;
  std::unique_ptr<OwnExt4> ext4(new OwnExt4());
  const fs::path image = ext4->m_files.path() / "ext4.img";
  const fs::path mount_point = ext4->m_files.path() / "mnt";
  fs::create_directory(mount_point);
  { std::ofstream(image.string()); }
  fs::resize_file(image, 16u << 20);
  // 4 KiB blocks: 4,096 of them, one block group. The journal stays, so
  // that a freed inode number is given out again at once; inodes of 256
  // bytes hold the birth time. A fixed hash seed makes every image list a
  // folder's names in the same order.
  const RunResult made = run({"mkfs.ext4", "-q", "-F", "-b", "4096", "-I", "256", "-E",
                              "hash_seed=7f9c2ba4-e88f-4f1e-9a5b-2c4d6e8f0a1b", image.string()},
                             ext4->m_files.path());
  if (made.exit_status != 0) {
    why = "mkfs.ext4 failed or is missing: " + made.err;
    return nullptr;
  }
  const RunResult mounted =
      run({"mount", "-o", "loop", image.string(), mount_point.string()}, ext4->m_files.path());
  if (mounted.exit_status != 0) {
    why = "cannot mount a file system image here: " + mounted.err;
    return nullptr;
  }
  ext4->m_root = mount_point;
  return ext4;
}

OwnExt4::~OwnExt4() {
  if (!m_root.empty()) unmount(m_root);
}

}  // namespace test_support::own_mounts
