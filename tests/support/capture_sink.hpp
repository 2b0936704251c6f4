// A log sink that keeps every record it is handed, so tests can compare the
// exact lines a run logs, with their levels and targets.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "log.hpp"

namespace test_support {

struct LoggedLine {
  converter::log::Level level;
  std::string target;
  std::string message;
  bool operator==(const LoggedLine&) const = default;
};

inline void PrintTo(const LoggedLine& line, std::ostream* out) {
  *out << "{level " << static_cast<int>(line.level) << ", " << line.target << ", \"" << line.message
       << "\"}";
}

class CaptureSink final : public converter::log::Sink {
 public:
  void write(const converter::log::Record& record) override {
    lines.push_back({record.level, std::string(record.target), std::string(record.message)});
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> result;
    for (const LoggedLine& line : lines) result.push_back(line.message);
    return result;
  }

  std::vector<LoggedLine> lines;
};

// Installs a CaptureSink at level Info, as the program's logger would be.
struct CapturedLog {
  CaptureSink sink;
  converter::log::ScopedSink scope{sink, converter::log::Level::Info};
  std::vector<std::string> messages() const { return sink.messages(); }
};

}  // namespace test_support
