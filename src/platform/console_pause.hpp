// Whether a run keeps its console window open until Enter. Started by a
// double-click, the tool gets a console window of its own that closes the
// moment it exits, and the reason of a failure (on the standard error stream
// only) would vanish unread, as would the list of skipped exports, whose
// lines are missing from every summary. Kept free of system calls, so that
// the decision is the same on every platform and testable anywhere.
#pragma once

namespace converter::platform {

// What the process can tell about the console it runs in.
struct ConsoleFacts {
  // No other process uses the console: it was made for this one (a
  // double-click), not opened by the user (cmd, PowerShell), whose shell
  // stays attached and keeps the window open anyway.
  bool alone_on_console = false;
  // The standard input is that console, so that someone can press Enter; a
  // script's or a pipe's input could never answer.
  bool input_is_console = false;
  // The standard error stream is that console, so that the prompt is seen;
  // redirected to a file or a pipe, the prompt would go there and the
  // window would wait with nothing on it that says why.
  bool error_is_console = false;
  // The desktop is one a person sees; a scheduled task or a service has a
  // console nobody looks at.
  bool desktop_visible = false;
};

// Whether the run skipped any input file or folder (a warning in the log).
enum class Skipped : bool { none, some };

// True when the run ends with `exit_status` 1 (a summary could not be
// written) or 101 (an internal fault), or with 0 after it `skipped` some
// input, in a console window that would close with the report unread. A
// success that skipped nothing never waits.
constexpr bool pause_before_exit(const ConsoleFacts& facts, int exit_status,
                                 Skipped skipped = Skipped::none) {
  const bool worth_reading =
      exit_status == 1 || exit_status == 101 || (exit_status == 0 && skipped == Skipped::some);
  return worth_reading && facts.alone_on_console && facts.input_is_console &&
         facts.error_is_console && facts.desktop_visible;
}

}  // namespace converter::platform
