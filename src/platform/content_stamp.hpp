// What tells one state of a file's content from another without reading it.
#pragma once

#include <cstdint>

namespace converter::platform {

// The size and the time of the last change that the system reports for an
// open file: taken when an input is opened and again after its last read, so
// that a file another program shrank, appended to or rewrote meanwhile is
// not taken for what it held at the open.
struct ContentStamp {
  std::uint64_t size = 0;
  // In the platform's own units, as fine as it keeps them (nanoseconds on
  // POSIX, 100 ns on Windows); 0 where the system reports no time.
  std::uint64_t modified = 0;
  friend bool operator==(const ContentStamp&, const ContentStamp&) = default;
};

}  // namespace converter::platform
