#include "support/vm_peak.hpp"

#include <sstream>
#include <stdexcept>

#include "support/files.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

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

long small_run_kb() {
  static const long kb = [] {
    TempDir dir(TempDir::CurrentDir::Keep);
    TempDir records(TempDir::CurrentDir::Keep);
    write_file(dir.path() / "export.txt", "1001;3;2024;a\n");
    const RunResult result = run_sage(dir.path(), recorded(records.path() / "small"));
    const Peaks peaks = read_peaks(records.path() / "small");
    if (result.exit_status != 0 || !peaks.end_kb) {
      throw std::runtime_error("the run over one small export recorded no peak");
    }
    return *peaks.end_kb;
  }();
  return kb;
}

}  // namespace test_support::vm_peak
