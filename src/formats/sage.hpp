// The Sage converter: reads Sage payroll exports, files every line under its
// client, month and year, and writes one summary file per group.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/datev_lohn_gehalt.hpp"
#include "formats/mod.hpp"
#include "formats/sage_header.hpp"

namespace converter::formats::sage {

inline constexpr std::string_view LOG_TARGET = "converter::formats::sage";

class Sage {
 public:
  // A group's entry lines, views into texts the converter owns (see
  // m_texts), with their entry count kept up as lines are filed, while each
  // line is still in the cache: the statistics then need not read every
  // stored line once more from memory (0.09 s, about 14% less user time on
  // the 200 MB benchmark).
  struct Lines : std::vector<std::string_view> {
    std::uint32_t entries = 0;
  };
  using Groups = std::unordered_map<EntryHeader, Lines, EntryHeaderHash, EntryHeaderEqual>;

  // An empty converter: no groups, no file extension.
  static Sage create();

  Sage(Sage&&) noexcept = default;
  Sage& operator=(Sage&&) noexcept = default;
  Sage(const Sage&) = delete;
  Sage& operator=(const Sage&) = delete;

  // Reads the opened `file` whole (and closes it), and files its lines only
  // if the content is valid UTF-8 and every line passes the header check
  // (see parse_contents). On failure the groups are unchanged; a file that
  // could not be opened or read is logged with one warning. On success logs
  // the number of lines. Every file opened is remembered as an input of the
  // run, accepted or not, so that no summary replaces it.
  FormatResult parse_file(InputFile file);

  // Files every line of `text` under its EntryHeader, in order, but only if
  // every line contains the header pattern and has a key that is safe in a
  // file name; otherwise returns InvalidLine with the first failing line and
  // leaves the groups unchanged. Returns the number of lines filed.
  std::expected<std::uint32_t, FormatError> parse_contents(std::string text);

  FilteredWalk walk_dir(const Path& root, std::span<const std::string_view> endings) const;
  const Groups& groups() const { return m_groups; }
  const std::optional<std::string>& file_extension() const { return m_file_extension; }
  void set_file_extension(std::optional<std::string> extension);

  // Writes one summary file per group into the current directory, the
  // group's lines each ended by CR LF. Stops at the first file that cannot be
  // opened or written, with IoError; files written before it stay complete.
  // A summary name that reaches an input of the run or a summary written
  // before it (a link, or a name that differs in case only on a file system
  // that ignores case) is such a file too: it is left untouched, and the
  // IoError is AlreadyExists, naming the other file.
  FormatResult write_files() const;

  // Adds a group without lines, or a copy of `line` to the group `key`; for
  // filling a converter by hand.
  void add_group(const EntryHeader& key);
  void add_line(const EntryHeader& key, std::string_view line);

 private:
  // Input files by identity, each with its path as a message shows it.
  using InputPaths = std::unordered_map<platform::FileId, std::string>;
  // Summaries written so far by identity, each with its group's key (the
  // name is rebuilt from it only for a message: a run may write thousands).
  using WrittenSummaries = std::unordered_map<platform::FileId, const EntryHeader*>;

  Sage() = default;
  FormatResult write_group(const EntryHeader& key, const Lines& lines, std::string_view extension,
                           WrittenSummaries& written) const;

  // The accepted files' texts; a deque so that texts never move and the
  // views in m_groups stay valid. Released after the groups.
  std::deque<std::string> m_texts;
  Groups m_groups;
  std::optional<std::string> m_file_extension;
  // Every input file the run opened, with its path as the walk formed it.
  InputPaths m_inputs;
};

static_assert(FormatConverter<Sage>);

}  // namespace converter::formats::sage
