// How the run's outcome becomes the process's: the exit status and, for a
// failed run, its report on the standard error stream.
#pragma once

#include "error.hpp"

namespace converter::bin {

// 0 on success; otherwise "Error: " and the report on the standard error
// stream, and 1.
int exit_status_for(const Error* error);

// For a run that memory ran out for where no input could be skipped in its
// place (the statistics, the summaries): the report of a failed write, with
// the cause "not enough memory to finish the run", and 1. Allocates nothing.
int exit_status_for_exhausted_memory();

}  // namespace converter::bin
