// The run's lock, the same on every platform: its parts are taken in their
// order (run_lock_parts.hpp), and the byte again on the file that log.txt
// names when another run replaced it meanwhile.
#include "platform/fs.hpp"
#include "platform/run_lock_parts.hpp"

namespace converter::platform {

LockedRun RunLock::take(const Path& folder, const Path& log, const std::function<void()>& waiting) {
  lock_parts::WaitingOnce waiting_once(waiting);
  RunLock lock(lock_parts::lock_folder(folder, waiting_once));
  while (true) {
    auto file = OutputFile::open_own(log);
    if (!file) return {std::move(lock), std::move(file)};
    const std::intptr_t handle = file->m_handle;
    if (lock_parts::lock_byte(handle, waiting_once) && !lock_parts::name_reaches(log, handle)) {
      lock_parts::unlock_byte(handle);
      continue;
    }
    auto id = file->id();
    if (!id) return {std::move(lock), std::unexpected(std::move(id.error()))};
    auto holder = file->cut(log, *id, OutputFile::Links::NotFollowed);
    if (!holder) return {std::move(lock), std::unexpected(std::move(holder.error()))};
    lock.m_log_holder = std::move(*holder);
    return {std::move(lock), std::move(file)};
  }
}

RunLock::~RunLock() {
  if (m_folder != -1) lock_parts::unlock_folder(m_folder);
}

}  // namespace converter::platform
