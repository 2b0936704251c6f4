#include "bin/exit_status.hpp"

#include "platform/system.hpp"

namespace converter::bin {

int exit_status_for(const Error* error) {
  if (error == nullptr) return 0;
  // A report that cannot be written is ignored: the exit status still tells.
  platform::write_stderr("Error: " + error->report() + "\n");
  return 1;
}

}  // namespace converter::bin
