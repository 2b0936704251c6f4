// qel_converter_sage: run in a folder of Sage payroll exports, it writes one
// summary file per client, month and year. This file only orders the calls.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <expected>
#include <new>

#include "bin/exit_status.hpp"
#include "error.hpp"
#include "formats/mod.hpp"
#include "formats/sage.hpp"
#include "log.hpp"
#include "platform/system.hpp"
#include "run/run_files.hpp"
#include "skipped_list.hpp"

namespace {

using converter::Error;
using converter::SkippedList;
using converter::formats::sage::Sage;
using converter::run::RunFiles;
using Outcome = std::expected<void, Error>;

// What the console may show once the run is over. Copied out of the run's
// files, so that a window waiting for Enter no longer holds the folder's
// lock.
struct RunNotes {
  SkippedList skipped;
  std::uint64_t written_summaries = 0;
};

constexpr std::string_view LOG_TARGET = "qel_converter_sage";

Outcome run_conversion(RunFiles& files) {
  Sage converter = Sage::create();
  if (auto read = converter::formats::read_files(converter, files); !read) {
    return std::unexpected(Error::wrap(std::move(read.error())));
  }
  if (auto written = converter.write_files(files); !written) {
    return std::unexpected(Error::wrap(std::move(written.error())));
  }
  return {};
}

Outcome sage_main(RunNotes& notes) {
  // Made first, so that it lets go of the lock last, after the logger has
  // closed log.txt, however the run ends.
  RunFiles files;
  // The flusher thread before the lock: a logger that cannot start leaves
  // the folder untouched.
  auto logger = converter::log::initialize_logger();
  if (!logger) return std::unexpected(std::move(logger.error()));
  logger->write_to(files.take_current_folder());
  converter::log::info(LOG_TARGET, "Starting qel Sage converter (version ", CONVERTER_VERSION, ")");
  Outcome outcome = run_conversion(files);
  // The frame every run keeps: a finished run is flushed, then the logger
  // released (which writes out what is left in any case and closes log.txt).
  if (outcome) logger->flush();
  logger->release();
  notes = {files.skipped(), files.written_summaries()};
  return outcome;
}

// The exit status of the whole run, with its report on the standard error.
int run_to_status(RunNotes& notes) {
  try {
    const Outcome outcome = sage_main(notes);
    return converter::bin::exit_status_for(outcome ? nullptr : &outcome.error());
  } catch (const std::bad_alloc&) {
    // Not a fault of the tool but of the room it was given. A file that
    // does not fit is skipped where it is read; what reaches here ran out
    // where nothing can be skipped. The run's memory is free again by now,
    // log.txt written out and the lock given back.
    return converter::bin::exit_status_for_exhausted_memory();
  } catch (const std::exception& fault) {
    converter::platform::write_stderr(std::string("qel_converter_sage: internal error: ") +
                                      fault.what() + "\n");
  } catch (...) {
    converter::platform::write_stderr("qel_converter_sage: internal error\n");
  }
  return 101;
}

}  // namespace

int main() {
  namespace platform = converter::platform;
  platform::prepare_process();
  RunNotes notes;
  const int status = run_to_status(notes);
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
