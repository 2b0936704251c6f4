#include "run/summary_file.hpp"

#include <utility>

#include "run/run_files.hpp"

namespace converter::run {
namespace {

// The longest line that is copied to send it with its CR LF in one request;
// lines of real exports are a few hundred bytes.
constexpr std::size_t MAX_COPIED_LINE = std::size_t{1} << 20;

constexpr std::string_view LINE_END = "\r\n";

}  // namespace

SummaryFile::SummaryFile(platform::OutputFile file, std::string name, RunFiles& files,
                         bool digested)
    : m_file(std::move(file)), m_name(std::move(name)), m_files(&files) {
  if (digested) m_written.emplace();
}

std::expected<void, IoError> SummaryFile::write_line(std::string_view line) {
  // Each line reaches the system as one write request of its own, copied
  // with its CR LF into a buffer sized once for it. A longer line goes as
  // itself and then its CR LF: a copy would double the peak memory of a
  // file that is one huge line (measured on 200 MB; bench/README.md).
  // The result is made where it is written, not assigned into: this runs
  // once per summary line (bench/README.md).
  const auto written = [&]() -> std::expected<void, IoError> {
    if (line.size() <= MAX_COPIED_LINE) {
      // The buffer keeps its room from line to line.
      m_line.assign(line);
      m_line.append(LINE_END);
      if (m_written) m_written->add(m_line);
      return m_file.write_all(m_line);
    }
    if (m_written) {
      m_written->add(line);
      m_written->add(LINE_END);
    }
    auto whole = m_file.write_all(line);
    if (!whole) return whole;
    return m_file.write_all(LINE_END);
  };
  std::expected<void, IoError> result = written();
  if (!result) {
    // A line cut short could read as another line (an amount cut inside
    // reads as a smaller amount): the file keeps whole lines only, each
    // with its line end. Best effort: the failure reported is the write's.
    (void)m_file.truncate(m_whole_lines);
    return result;
  }
  m_whole_lines += line.size() + LINE_END.size();
  return {};
}

std::expected<void, IoError> SummaryFile::finish() {
  // A failed close can mean lost data (NFS reports a write the server could
  // not make only there): not a success, and the summary is not counted.
  if (auto closed = m_file.close(); !closed) return closed;
  if (m_written) m_files->add_summary_bytes(m_name, m_written->digest());
  m_files->add_written_summary();
  return {};
}

}  // namespace converter::run
