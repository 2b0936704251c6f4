// What /proc/locks shows of the locks a test waits to see requested: a run
// that waits for the run's lock is in a blocked request there. Linux only.
#pragma once

#ifdef __linux__

#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

namespace detail {
// True when a line of /proc/locks is a waiting request ("->") for which
// `matches(owner, device)` holds; device is "major:minor:inode".
template <class Matches>
bool lock_request_waiting(Matches matches) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, arrow, kind, mode, type, owner, device;
    fields >> number >> arrow >> kind >> mode >> type >> owner >> device;
    if (arrow == "->" && matches(owner, device)) return true;
  }
  return false;
}
}  // namespace detail

// True when process `pid` has a lock request that waits.
inline bool waits_for_a_lock(pid_t pid) {
  return detail::lock_request_waiting(
      [&](const std::string& owner, const std::string&) { return owner == std::to_string(pid); });
}

// True when a request waits for a lock on the file of inode number `inode`:
// a request for an open file's own lock carries no process number there.
inline bool lock_awaited_on(ino_t inode) {
  return detail::lock_request_waiting([&](const std::string&, const std::string& device) {
    return device.ends_with(":" + std::to_string(inode));
  });
}

}  // namespace test_support

#endif
