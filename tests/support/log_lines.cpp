/*
 * Cuts log output at its line feeds and strips the timestamp from each line that has one.
 */
#include "support/log_lines.hpp"

namespace test_support {

bool has_timestamp(std::string_view line) {
  // Each 'd' stands for one digit and the rest must match exactly; ranges are not checked, so
  // month 99 passes.
  constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = line[i];
    if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
  }
  return true;
}

std::vector<std::string> messages(std::string_view output) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(start, end - start);
    // 20 is the length of the shape has_timestamp checks, its final space included.
    result.push_back(has_timestamp(line) ? std::string(line.substr(20))
                                         : "<no time>" + std::string(line));
    start = end + 1;
  }
  return result;
}

}  // namespace test_support
