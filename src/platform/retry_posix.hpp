// The one retry loop of the POSIX side: a system call that a signal
// interrupted (EINTR) is made again.
#pragma once

#include <errno.h>

namespace converter::platform {

// Runs the system call `call` until it is not interrupted by a signal.
template <class Call>
auto retry_interrupted(Call call) {
  while (true) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace converter::platform
