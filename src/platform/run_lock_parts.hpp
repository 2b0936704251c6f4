// The parts of the run's lock that differ per platform (fs_posix.cpp,
// fs_win32.cpp); RunLock (run_lock.cpp) takes them in their order once.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/fs.hpp"

namespace converter::platform::lock_parts {

// Calls `waiting` the first time only: the run says once that it waits,
// however many parts of the lock it waits for.
class WaitingOnce {
 public:
  explicit WaitingOnce(const std::function<void()>& waiting) : m_waiting(waiting) {}
  void operator()() {
    if (!std::exchange(m_said, true)) m_waiting();
  }

 private:
  const std::function<void()>& m_waiting;
  bool m_said = false;
};

// The folder's part, waited for while another run holds it: what it is held
// on, or -1 where it cannot be taken (the run goes on without it).
std::intptr_t lock_folder(const Path& folder, WaitingOnce& waiting);
// Lets go of the folder's part held on `held`.
void unlock_folder(std::intptr_t held);

// The byte of the log file, on its open `handle`, waited for while another
// run holds it; false where the file system has no such locks (the run goes
// on without it).
bool lock_byte(std::intptr_t handle, WaitingOnce& waiting);
// Lets go of the byte before `handle` is closed.
void unlock_byte(std::intptr_t handle);

// True unless `log` names another file than `handle` is now (or none): the
// byte was locked on a file that another run may have removed or replaced
// meanwhile, and whose lock the next run would never meet. Where the system
// cannot tell, true.
bool name_reaches(const Path& log, std::intptr_t handle);

}  // namespace converter::platform::lock_parts
