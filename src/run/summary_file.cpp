#include "run/summary_file.hpp"

#include <cstring>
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
  return write_lines(std::span(&line, 1));
}

std::expected<void, IoError> SummaryFile::write_lines(std::span<const std::string_view> lines) {
  // Each line reaches the system as one write request of its own, copied
  // with its CR LF into a buffer that keeps its room from line to line. A
  // longer line goes as itself and then its CR LF: a copy would double the
  // peak memory of a file that is one huge line (measured on 200 MB;
  // bench/README.md). This loop runs once per summary line: what is rare
  // is out of line, and the write inlined down to the system call
  // (bench/README.md).
  for (const std::string_view line : lines) {
    if (line.size() > MAX_COPIED_LINE) [[unlikely]] {
      if (auto written = write_uncopied(line); !written) return written;
      continue;
    }
    // The size is the line's own, not the one handed to the copy: g++ 12
    // hands over the room it grew the buffer to, which can be more.
    const std::size_t size = line.size() + LINE_END.size();
    m_line.resize_and_overwrite(size, [line, size](char* out, std::size_t) {
      std::memcpy(out, line.data(), line.size());
      std::memcpy(out + line.size(), LINE_END.data(), LINE_END.size());
      return size;
    });
    if (m_written) m_written->add(m_line);
    if (auto written = m_file.write_all(m_line); !written) [[unlikely]] {
      return cut_back(std::move(written));
    }
    m_whole_lines += m_line.size();
  }
  return {};
}

std::expected<void, IoError> SummaryFile::write_uncopied(std::string_view line) {
  if (m_written) {
    m_written->add(line);
    m_written->add(LINE_END);
  }
  auto written = m_file.write_all(line);
  if (written) written = m_file.write_all(LINE_END);
  if (!written) return cut_back(std::move(written));
  m_whole_lines += line.size() + LINE_END.size();
  return {};
}

std::expected<void, IoError> SummaryFile::cut_back(std::expected<void, IoError> failed) {
  // A line cut short could read as another line (an amount cut inside
  // reads as a smaller amount): the file keeps whole lines only, each with
  // its line end. Best effort: the failure reported is the write's.
  (void)m_file.truncate(m_whole_lines);
  return failed;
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
