// The address space the tool takes, as a preloaded library records it
// (vm_peak_preload.cpp), and the limit that the tests of memory that runs
// out derive from it, so that a limit holds on any machine and build. Linux
// only.
#pragma once

#ifndef _WIN32

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support::vm_peak {

// The tool's peak address space in kB: once its inputs are read (at the
// open of its first summary; none when it wrote none) and at its end.
struct Peaks {
  std::optional<long> writing_kb;
  std::optional<long> end_kb;
};

// A command prefix that runs the tool with its peaks recorded into `record`
// (a file outside the tool's folder), under at most `limit_kb` of address
// space when a limit is given: the same library with or without a limit,
// so that a limit is measured and applied in the same environment, and with
// one malloc arena for all threads.
std::vector<std::string> recorded(const std::filesystem::path& record,
                                  std::optional<long> limit_kb = std::nullopt);

// What a run under recorded() left in `record`.
Peaks read_peaks(const std::filesystem::path& record);

// The tool's peak address space in kB at the end of a run under recorded()
// over one small export: what a run takes here before its inputs count
// (binary, libraries, heap, and a stack of the stack limit's size for each
// thread: 8 MiB by default, 128 MiB under `ulimit -s 131072`). Measured
// once per test process.
long small_run_kb();

}  // namespace test_support::vm_peak

#endif
