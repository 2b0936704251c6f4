/*
 * Error::report takes the message and causes from the wrapped error and leaves the layout to
 * report_form, which works on plain strings.
 */
#include "error.hpp"

#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace converter {
namespace {

// Puts `continuation` before each line after the first: "a\nb" with four spaces becomes "a\n
// b".
void append_indented(std::string& out, std::string_view message, std::string_view continuation) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = message.find('\n', start);
    // Without another line feed, `end` is npos and substr clamps the oversized count to the rest.
    out.append(message.substr(start, end - start));
    if (end == std::string_view::npos) return;
    out += '\n';
    out.append(continuation);
    start = end + 1;
  }
}

}  // namespace

std::string report_form(const std::string& message, std::span<const std::string> causes) {
  std::string out = message;
  if (causes.empty()) return out;
  out += "\n\nCaused by:";
  for (std::size_t i = 0; i < causes.size(); ++i) {
    out += '\n';
    if (causes.size() == 1) {
      out += "    ";
      append_indented(out, causes[i], "    ");
    } else {
      char index[32];
      // Numbers start at 0; five columns plus ": " match the seven-space continuation below.
      std::snprintf(index, sizeof index, "%5zu: ", i);
      out += index;
      append_indented(out, causes[i], "       ");
    }
  }
  return out;
}

void internal_fault(const char* what) {
  throw std::logic_error(what);
}

std::string Error::report() const {
  const std::vector<std::string> causes = cause_messages();
  return report_form(message(), causes);
}

}  // namespace converter
