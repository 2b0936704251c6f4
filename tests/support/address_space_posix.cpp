/*
 * Measures by trial runs under prlimit how little address space the tool needs, and builds the
 * command prefix that grants that much plus a chosen surplus.
 */
#include "support/address_space.hpp"

#include <stdexcept>

#include "support/files.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace test_support {
namespace {

constexpr std::size_t MIB = std::size_t{1} << 20;

std::vector<std::string> with_address_space(std::size_t bytes) {
  return {"prlimit", "--as=" + std::to_string(bytes), "--"};
}

// Halves the range from a limit with which no program starts to one far
// beyond any run's need.
std::size_t measure_baseline() {
  TempDir dir(TempDir::CurrentDir::Keep);
  write_file(dir.path() / "export.txt", "1001;3;2024;x\n");
  // Output on the standard error stream counts as failure too, even with exit status 0.
  const auto suffices = [&](std::size_t mib) {
    const RunResult result = run_sage(dir.path(), with_address_space(mib * MIB));
    return result.exit_status == 0 && result.err.empty();
  };
  // `too_little` is taken to fail without a trial; from here on `enough` has always passed one, so
  // the loop ends on the least passing MiB, after about 16 runs.
  std::size_t too_little = 1;
  std::size_t enough = std::size_t{64} << 10;  // 64 GiB
  if (!suffices(enough)) throw std::runtime_error("the tool fails even with 64 GiB");
  while (enough - too_little > 1) {
    const std::size_t middle = too_little + (enough - too_little) / 2;
    (suffices(middle) ? enough : too_little) = middle;
  }
  return enough * MIB;
}

}  // namespace

std::size_t tool_baseline_address_space() {
  // Measured on the first call only; if that throws, the next call measures again.
  static const std::size_t baseline = measure_baseline();
  return baseline;
}

std::vector<std::string> with_address_space_beyond_baseline(std::size_t beyond) {
  return with_address_space(tool_baseline_address_space() + beyond);
}

}  // namespace test_support
