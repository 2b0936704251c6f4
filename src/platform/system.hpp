// The console, the clock and the system's error texts: the few process-level
// services the tool needs, kept behind one seam per platform.
#pragma once

#include <ctime>
#include <string_view>

#include "io_error.hpp"
#include "platform/console_pause.hpp"

namespace converter::platform {

// Process-wide settings every run needs before anything is opened or
// written. On POSIX a standard stream that is closed at start is opened on
// /dev/null, so that no file of the run takes its number, and neither a
// closed standard output nor a file size limit kills the run (SIGPIPE and
// SIGXFSZ are ignored; the write fails instead), the local time zone is
// loaded while a descriptor is free for its file (see local_time), and the
// calling thread, which does the run's work, is spared the C library's
// cancellation bookkeeping around each file call (no thread is cancelled).
void prepare_process();

// Writes all of `text` to the standard output or error stream; false if the
// stream refused it or took nothing of a write, which is not tried again,
// or if memory ran out on the way (a Windows console takes a UTF-16 copy).
// On a Windows console the text is shown as UTF-8.
bool write_stdout(std::string_view text) noexcept;
bool write_stderr(std::string_view text) noexcept;

// The console the process runs in, as pause_before_exit needs it. On POSIX
// there is no window that closes with the process: facts that never pause.
ConsoleFacts console_facts();

// Writes "Press Enter to close this window." on the standard error stream
// and waits until Enter is pressed on the console, or the console is gone.
void wait_for_enter();

// Broken-down local time of `when`, in the machine's time zone: on Windows
// the zone Windows is set to, never the C runtime's reading of TZ.
std::tm local_time(std::time_t when);

// The I/O error for system error number `code`, with the system's message.
IoError os_error(int code);
// The I/O error for the calling thread's last system error.
IoError last_os_error();

}  // namespace converter::platform
