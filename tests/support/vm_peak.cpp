#include "support/vm_peak.hpp"

#include <sstream>

#include "support/files.hpp"

namespace test_support::vm_peak {

std::vector<std::string> recorded(const std::filesystem::path& record,
                                  std::optional<long> limit_kb) {
  std::vector<std::string> prefix;
  if (limit_kb) prefix = {"prlimit", "--as=" + std::to_string(*limit_kb * 1024), "--"};
  // One malloc arena: a thread's first free, which the log's flusher makes
  // only as it ends, reserves 128 MB of address space for an arena of its
  // own, which the peak would count though nothing of it is used.
  prefix.insert(prefix.end(),
                {"env", std::string("LD_PRELOAD=") + VM_PEAK_PRELOAD,
                 "QEL_VM_PEAK_FILE=" + record.string(), "GLIBC_TUNABLES=glibc.malloc.arena_max=1"});
  return prefix;
}

Peaks read_peaks(const std::filesystem::path& record) {
  Peaks peaks;
  if (!std::filesystem::exists(record)) return peaks;
  std::istringstream lines(read_file(record));
  std::string label;
  long kb = 0;
  while (lines >> label >> kb) {
    if (label == "writing") peaks.writing_kb = kb;
    if (label == "end") peaks.end_kb = kb;
  }
  return peaks;
}

}  // namespace test_support::vm_peak
