// The run's lock, the same on every platform: its parts are taken in their
// order (run_lock_parts.hpp), and the byte again on the file that log.txt
// names when another run replaced it meanwhile.
#include "platform/fs.hpp"
#include "platform/run_lock_parts.hpp"

namespace converter::platform {
namespace {

// How often the byte is taken again on a log.txt that was replaced while the
// run waited for it: each time, another run replaced it meanwhile, which
// takes that run's whole length. Past that, something keeps replacing the
// file (or the system keeps reporting another file by that name), and the
// run goes on without log.txt rather than for ever.
constexpr int MAX_LOCK_TRIES = 100;

IoError replaced_again_and_again() {
  return IoError::simple(IoErrorKind::Interrupted,
                         "the file was replaced again and again while the run locked it");
}

}  // namespace

LockedRun RunLock::take(const Path& folder, const Path& log, const std::function<void()>& waiting) {
  lock_parts::WaitingOnce waiting_once(waiting);
  RunLock lock(lock_parts::lock_folder(folder, waiting_once));
  for (int tries = 0; tries < MAX_LOCK_TRIES; ++tries) {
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
    return {std::move(lock), std::move(file), *id};
  }
  return {std::move(lock), std::unexpected(replaced_again_and_again())};
}

RunLock::~RunLock() {
  if (m_folder != -1) lock_parts::unlock_folder(m_folder);
}

}  // namespace converter::platform
