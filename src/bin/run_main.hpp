// The run of one format's program, from its start to its exit status: the
// driver of every format. It only orders the calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <expected>
#include <new>
#include <string>
#include <string_view>

#include "bin/exit_status.hpp"
#include "error.hpp"
#include "formats/mod.hpp"
#include "log.hpp"
#include "platform/system.hpp"
#include "run/run_files.hpp"
#include "skipped_list.hpp"

namespace converter::bin {

// What a program says of itself.
struct Program {
  std::string_view name;     // as its log target and its internal-error report name it
  std::string_view started;  // the log's first line, before "(version ...)"
};

namespace detail {

using Outcome = std::expected<void, Error>;

// What the console may show once the run is over. Copied out of the run's
// files, so that a window waiting for Enter no longer holds the folder's
// lock.
struct RunNotes {
  SkippedList skipped;
  std::uint64_t written_summaries = 0;
};

template <formats::FormatConverter Converter>
Outcome run_conversion(run::RunFiles& files) {
  Converter converter = Converter::create();
  if (auto read = formats::read_files(converter, files); !read) {
    return std::unexpected(Error::wrap(std::move(read.error())));
  }
  if (auto written = formats::write_files(converter, files); !written) {
    return std::unexpected(Error::wrap(std::move(written.error())));
  }
  return {};
}

template <formats::FormatConverter Converter>
Outcome format_main(const Program& program, RunNotes& notes) {
  // Made first, so that it lets go of the lock last, after the logger has
  // closed log.txt, however the run ends.
  run::RunFiles files;
  // The flusher thread before the lock: a logger that cannot start leaves
  // the folder untouched.
  auto logger = log::initialize_logger();
  if (!logger) return std::unexpected(std::move(logger.error()));
  logger->write_to(files.lock_folder_and_open_log());
  log::info(program.name, program.started, " (version ", CONVERTER_VERSION, ")");
  Outcome outcome = run_conversion<Converter>(files);
  // The frame every run keeps: a finished run is flushed, then the logger
  // released (which writes out what is left in any case and closes log.txt).
  if (outcome) logger->flush();
  logger->release();
  notes = {files.skipped(), files.written_summaries()};
  return outcome;
}

// The exit status of the whole run, with its report on the standard error.
template <formats::FormatConverter Converter>
int run_to_status(const Program& program, RunNotes& notes) {
  try {
    const Outcome outcome = format_main<Converter>(program, notes);
    return exit_status_for(outcome ? nullptr : &outcome.error());
  } catch (const std::bad_alloc&) {
    // Not a fault of the tool but of the room it was given. A file that
    // does not fit is skipped where it is read; what reaches here ran out
    // where nothing can be skipped. The run's memory is free again by now,
    // log.txt written out and the lock given back.
    return exit_status_for_exhausted_memory();
  } catch (const std::exception& fault) {
    platform::write_stderr(std::string(program.name) + ": internal error: " + fault.what() + "\n");
  } catch (...) {
    platform::write_stderr(std::string(program.name) + ": internal error\n");
  }
  return 101;
}

}  // namespace detail

// Runs `Converter` in the current folder and returns the process's exit
// status; a run that failed or skipped something may wait for Enter first
// (platform::pause_before_exit).
template <formats::FormatConverter Converter>
int run_main(const Program& program) {
  platform::prepare_process();
  detail::RunNotes notes;
  const int status = detail::run_to_status<Converter>(program, notes);
  const auto skipped = notes.skipped.empty() ? platform::Skipped::none : platform::Skipped::some;
  // A success that skipped nothing needs no look at the console (which loads
  // more of the system).
  if ((status != 0 || skipped == platform::Skipped::some) &&
      platform::pause_before_exit(platform::console_facts(), status, skipped)) {
    // After the failure report, if any: one window, one prompt.
    if (skipped == platform::Skipped::some) {
      platform::write_stderr(notes.skipped.console_text(notes.written_summaries));
    }
    platform::wait_for_enter();
  }
  return status;
}

}  // namespace converter::bin
