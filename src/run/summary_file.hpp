// A summary of the run, opened by the run's files (RunFiles::open_summary)
// and written a whole line at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "io_error.hpp"
#include "platform/fs.hpp"
#include "run/content_digest.hpp"

namespace converter::run {

class RunFiles;

// One summary file, already checked and emptied: what a format writes is
// its lines. It keeps whole lines only, and counts as written only once its
// close succeeded (finish).
class SummaryFile {
 public:
  SummaryFile(SummaryFile&&) noexcept = default;
  SummaryFile& operator=(SummaryFile&&) = delete;
  SummaryFile(const SummaryFile&) = delete;
  SummaryFile& operator=(const SummaryFile&) = delete;

  // Writes `line` and its CR LF. A write that fails leaves the file cut
  // back to the lines written before, each with its line end; nothing more
  // may be written then.
  std::expected<void, IoError> write_line(std::string_view line);
  // Writes each of `lines` as write_line does, in order, up to the first
  // that fails: the loop a format runs over a group's lines.
  std::expected<void, IoError> write_lines(std::span<const std::string_view> lines);
  // Closes the file; a close that fails is an error (the system may report
  // a lost write only there). Only then is the summary counted as written.
  std::expected<void, IoError> finish();

 private:
  friend class RunFiles;
  SummaryFile(platform::OutputFile file, std::string name, RunFiles& files, bool digested);

  // A line too long to be copied: sent as itself, then its CR LF.
  std::expected<void, IoError> write_uncopied(std::string_view line);
  // Cuts the file back to its whole lines after `failed`, and returns it.
  std::expected<void, IoError> cut_back(std::expected<void, IoError> failed);

  platform::OutputFile m_file;
  std::string m_name;
  RunFiles* m_files;
  // What the summary holds once written, the evidence by which a later name
  // of this run is told to reach it (RunFiles::other_spelling_of); only
  // where the case fold joins its name with another one.
  std::optional<ContentDigester> m_written;
  std::string m_line;               // a line with its CR LF, as it is sent
  std::uint64_t m_whole_lines = 0;  // bytes of the lines written in full
};

}  // namespace converter::run
