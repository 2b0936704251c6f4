// The Sage converter: reads Sage payroll exports, files every line under its
// client, month and year, and writes one summary file per group.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/datev_lohn_gehalt.hpp"
#include "formats/mod.hpp"
#include "formats/sage_header.hpp"

namespace converter::formats::sage {

inline constexpr std::string_view LOG_TARGET = "converter::formats::sage";

class Sage {
 public:
  // Every summary's name begins so: the walk reads none of them back.
  static constexpr std::string_view OWN_OUTPUT_PREFIX = SUMMARY_PREFIX;

  // A group's entry lines, views into texts the converter owns (see
  // m_texts). A line filed from an export is one entry: it is not empty and
  // holds no line feed. Only a line added by hand may count otherwise, and
  // `extra_entries` holds what such lines count beyond one each.
  struct Lines : std::vector<std::string_view> {
    std::int64_t extra_entries = 0;
    // The filing (one per text) that last added a line here.
    std::uint64_t last_filing = 0;
    std::uint32_t entries() const {
      return static_cast<std::uint32_t>(static_cast<std::int64_t>(size()) + extra_entries);
    }
  };
  using Groups = std::unordered_map<EntryHeader, Lines, EntryHeaderHash, EntryHeaderEqual>;

  // An empty converter: no groups, no file extension.
  static Sage create();

  Sage(Sage&&) noexcept = default;
  Sage& operator=(Sage&&) noexcept = default;
  Sage(const Sage&) = delete;
  Sage& operator=(const Sage&) = delete;

  // Reads `file` whole, and files its lines only if the content is valid
  // UTF-8 and every line passes the header check (see parse_contents). On
  // failure the groups are unchanged; a file that could not be opened or
  // read is logged with one warning, and so is one that the memory the run
  // may use cannot hold, whether its read or its filing ran out (IoError
  // OutOfMemory). On success logs the number of lines.
  FormatResult parse_file(InputFile file);

  // Files every line of `text` under its EntryHeader, in order, but only if
  // every line contains the header pattern and has a key that is safe in a
  // file name; otherwise returns InvalidLine with the first failing line as
  // the log shows it (shown_line) and leaves the groups unchanged. When
  // memory runs out on the way it returns IoError OutOfMemory and leaves the
  // groups unchanged too. Byte-order marks that open a line are no part of
  // it. Returns the number of lines filed.
  std::expected<std::uint32_t, FormatError> parse_contents(std::string text);

  const Groups& groups() const { return m_groups; }
  const std::optional<std::string>& file_extension() const { return m_file_extension; }
  void set_file_extension(std::optional<std::string> extension);

  // Writes one summary file per group into the current directory, the
  // group's lines each ended by CR LF, and adds each to `files`. Stops at the
  // first file that cannot be opened or written, with IoError; files written
  // before it stay complete. A summary name that reaches one of `files` (an
  // input, the log file, or a summary written before it: a link, or a name
  // that differs in case only on a folder that ignores case, also one that
  // gives each spelling an identity of its own) is such a file too: it is
  // left untouched, and the IoError is AlreadyExists, naming the other file.
  // A summary that does not exist yet is created as a new file; only an
  // existing one is checked and cut. A write that fails leaves whole lines.
  // Requires: every summary's name given to `files` first, as the writing
  // run (formats::write_files) does.
  FormatResult write_files(RunFiles& files);
  // The name of the summary of group `key`: its fields and the extension of
  // the last accepted input ("txt" without one), as summary_file_name forms
  // it.
  std::string summary_name(const EntryHeader& key) const;

  // Adds a group without lines, or a copy of `line` to the group `key`; for
  // filling a converter by hand.
  void add_group(const EntryHeader& key);
  void add_line(const EntryHeader& key, std::string_view line);

 private:
  Sage() = default;
  FormatResult write_group(const EntryHeader& key, const Lines& lines, RunFiles& files);

  // The accepted files' texts; a deque so that texts never move and the
  // views in m_groups stay valid. Released after the groups.
  std::deque<std::string> m_texts;
  Groups m_groups;
  std::optional<std::string> m_file_extension;
  // Texts filed so far, accepted or not: each filing's number.
  std::uint64_t m_filings = 0;
};

static_assert(FormatConverter<Sage>);

}  // namespace converter::formats::sage
