// How the run's outcome becomes the process's: the exit status and, for a
// failed run, its report on the standard error stream.
#pragma once

#include "error.hpp"

namespace converter::bin {

// 0 on success; otherwise "Error: " and the report on the standard error
// stream, and 1.
int exit_status_for(const Error* error);

}  // namespace converter::bin
