#include "bin/exit_status.hpp"

#include "platform/system.hpp"

namespace converter::bin {

int exit_status_for(const Error* error) {
  if (error == nullptr) return 0;
  // A report that cannot be written is ignored: the exit status still tells.
  platform::write_stderr("Error: " + error->report() + "\n");
  return 1;
}

int exit_status_for_exhausted_memory() {
  // The form exit_status_for gives an IoError of a write.
  platform::write_stderr(
      "Error: IoError occurred\n\nCaused by:\n    not enough memory to finish the run\n");
  return 1;
}

}  // namespace converter::bin
