// The conversion framework shared by every payroll format: the converter
// interfaces, entry counting, the filtered directory walk and the one
// reading run that all formats use.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/format_error.hpp"
#include "log.hpp"
#include "platform/fs.hpp"
#include "platform/system.hpp"
#include "run/run_files.hpp"

namespace converter::formats {

using FormatResult = std::expected<void, FormatError>;
using Path = platform::Path;
using run::RunFiles;

inline constexpr std::string_view LOG_TARGET = "converter::formats";

// How many entries one stored entry value holds; specialised per entry type.
template <class EntryType>
struct Entry;

template <class EntryType>
concept EntryValue = requires(const EntryType& entry) {
  { Entry<EntryType>::count_entries(entry) } -> std::same_as<std::uint32_t>;
};

// A group key: compared, copied, hashed by the group map's `Hash` and shown
// in the statistics.
template <class Key, class Hash>
concept GroupKey = std::equality_comparable<Key> && std::copyable<Key> &&
    requires(const Key& key, const Hash& hash) {
  { hash(key) } -> std::convertible_to<std::size_t>;
  { key.display() } -> std::convertible_to<std::string>;
};

// A directory entry that passed the walk's filters, opened by its name in its
// directory: it reads itself, so that a format sees text and errors only.
class InputFile {
 public:
  InputFile(std::string name, std::expected<platform::InputHandle, IoError> handle,
            platform::NameTree::Node folder = 0)
      : m_name(std::move(name)), m_handle(std::move(handle)), m_folder(folder) {}

  // The file name as text for the log (see display_name).
  const std::string& name() const { return m_name; }
  // The folder that lists it, in the walk's NameTree (see RunFiles::names).
  platform::NameTree::Node folder() const { return m_folder; }
  // The file's bytes as they were when it was opened, and then closes it; or
  // why it could not be opened or read (a link, pipe or device that took its
  // place, a file the run read already under another name). Once only.
  std::expected<std::string, IoError> read();

 private:
  std::string m_name;
  std::expected<platform::InputHandle, IoError> m_handle;
  platform::NameTree::Node m_folder;
};

// A converter's key and entry types are those of its group map: each key
// maps to a list of entry values.
template <class Converter>
using KeyOf = typename Converter::Groups::key_type;
template <class Converter>
using KeyHashOf = typename Converter::Groups::hasher;
template <class Converter>
using EntryOf = typename Converter::Groups::mapped_type::value_type;

// The format-specific steps that the shared reading run relies on.
// Each group's list tells its entry count (the statistics show it).
// OWN_OUTPUT_PREFIX begins the name of every summary the format writes: the
// walk reads no file whose name begins so (see is_own_output).
template <class Converter>
concept Internal = GroupKey<KeyOf<Converter>, KeyHashOf<Converter>> &&
    EntryValue<EntryOf<Converter>> &&
    std::convertible_to<decltype(Converter::OWN_OUTPUT_PREFIX), std::string_view> &&
    requires(Converter& converter, const Converter& reader, InputFile file,
             std::optional<std::string> extension,
             const typename Converter::Groups::mapped_type& lines) {
  { converter.parse_file(std::move(file)) } -> std::same_as<FormatResult>;
  { reader.groups() } -> std::same_as<const typename Converter::Groups&>;
  { lines.entries() } -> std::same_as<std::uint32_t>;
  converter.set_file_extension(std::move(extension));
};

// The two runs that the driver calls, each with the run's files: read_files
// and write_files below, which serve every format. A format's own
// write_files writes the summary of each group under its summary_name,
// opening each through the run's files (RunFiles::open_summary).
template <class Converter>
concept FormatConverter = Internal<Converter> &&
    requires(Converter& converter, const Converter& reader, RunFiles& files,
             const KeyOf<Converter>& key) {
  { converter.write_files(files) } -> std::same_as<FormatResult>;
  { reader.summary_name(key) } -> std::same_as<std::string>;
};

// A candidate input as the walk listed it, not opened yet.
class ListedInput {
 public:
  // The file name as text for the log (see display_name).
  const std::string& name() const { return m_entry.listed().name; }
  // Opens this file and remembers it as an input of the run; a file the run
  // has already is refused (read once), and so is one opened after the walk
  // that listed it has moved on (FilteredWalk::next). Requires: that walk
  // still exists.
  InputFile open() &&;

 private:
  friend class FilteredWalk;
  ListedInput(platform::DirWalker::Entry entry, RunFiles& files)
      : m_entry(std::move(entry)), m_files(&files) {}
  platform::DirWalker::Entry m_entry;
  RunFiles* m_files;
};

// The candidate input files below a root, produced lazily in walk order:
// plain files only (no directories, links, pipes or devices), whose name
// ends in one of the accepted endings and is not the format's own output
// (a name that begins with `own_output_prefix`, see is_own_output) nor the
// log file in the root. Each is handed out listed (next) and then opened
// (ListedInput::open), so that whatever the caller does between the two,
// such as logging the file's name, comes before the open. A directory that
// cannot be listed gets one warning line (skipped_directory_message) and is
// passed over. The walk fills in `files`
// (see RunFiles): the names of the root's own entries, of any type, every
// folder it enters, and every input as it is opened (also one that cannot
// be, by the identity its folder lists); one that is a file the run has
// already under another name (a second hard link, a folder moved into a part
// not yet walked, a hard link made to log.txt) is opened with that as its
// error, so that no file is read twice.
class FilteredWalk {
 public:
  FilteredWalk(Path root, std::span<const std::string_view> endings,
               std::string_view own_output_prefix, RunFiles& files);
  std::optional<ListedInput> next();

 private:
  bool accepted(const platform::DirEntry& entry) const;

  RunFiles& m_files;
  platform::DirWalker m_walker;
  std::vector<std::string> m_endings;
  std::string_view m_own_output_prefix;
};

// Whether `name` is one of a format's own summaries by their `prefix`
// ("Zusammenfassung" for Sage), in any letter case (see case_fold).
bool is_own_output(std::string_view name, std::string_view prefix);

// Whether `name` is the log file's name, in any letter case.
bool is_log_file_name(std::string_view name);

// The extension of `name` (the part after its last "."); none for a name
// without a dot or whose only dot is its first character.
std::optional<std::string> extension_of(std::string_view name);

// The warning line that the reading run logs for a file that failed.
std::string skipped_file_message(const FormatError& error);

// The warning line for a file that could not be opened or read: the
// reading run's, and the one a format may log where it reads.
std::string unreadable_file_message(const IoError& error);

// The warning for a directory that the walk could not list.
std::string skipped_directory_message(const platform::DirError& error);

// How many characters of a rejected line the console shows.
inline constexpr std::size_t SHOWN_SKIPPED_LINE_CHARACTERS = 60;

// Why a file was skipped, in the few words the console shows (see
// SkippedList): the warning's reason, with a rejected line cut after
// SHOWN_SKIPPED_LINE_CHARACTERS characters (`Line is invalid "..."`) and an
// I/O error in its display form ("Permission denied (os error 13)").
std::string skipped_file_reason(const FormatError& error);

// The reading run: every candidate file below "." is handed to the format's
// parse_file in walk order, each remembered in `files`; a failed file gets
// one warning line and is skipped, also one that the memory the run may use
// cannot hold. Then the statistics over the whole group map are logged and
// the extension of the last accepted file is stored. Each skipped file and
// folder is also recorded in `files` (see RunFiles::skipped). Never fails;
// memory that runs out outside a file's own reading (in the walk, the
// statistics) throws std::bad_alloc, which the driver turns into its report.
template <Internal Converter>
FormatResult read_files(Converter& converter, RunFiles& files) {
  static constexpr std::string_view INPUT_ENDINGS[] = {".txt"};
  log::info(LOG_TARGET, "#### Reading files:");
  std::int32_t file_count = 0;
  std::optional<std::string> pending_extension;

  FilteredWalk walk(Path("."), INPUT_ENDINGS, Converter::OWN_OUTPUT_PREFIX, files);
  while (std::optional<ListedInput> listed = walk.next()) {
    ++file_count;
    log::info(LOG_TARGET, "Reading file ", listed->name());
    // Opened only once its line is out: a file that the log's copy on the
    // standard output goes to (`> out.txt`) then holds that line already
    // when it is opened, and is refused for it, not for a change while it
    // is read.
    InputFile file = std::move(*listed).open();
    std::optional<std::string> extension = extension_of(file.name());
    const platform::NameTree::Node folder = file.folder();
    std::string name = file.name();
    if (FormatResult parsed = converter.parse_file(std::move(file))) {
      pending_extension = std::move(extension);
    } else {
      log::warn(LOG_TARGET, skipped_file_message(parsed.error()));
      files.add_skipped_file(folder, name, skipped_file_reason(parsed.error()));
    }
  }
  log::info(LOG_TARGET, "Reading files finished; read a total of ", file_count, " files");

  log::info(LOG_TARGET, "#### Statistics:");
  if (log::enabled(log::Level::Info)) {
    // A list tells its count at once, so the total and the group lines can
    // each ask for it.
    std::uint32_t total = 0;
    for (const auto& [key, lines] : converter.groups()) total += lines.entries();
    log::info(LOG_TARGET, "Found a total of ", total, " entries");
    log::info(LOG_TARGET, "Found a total of ",
              static_cast<std::uint32_t>(converter.groups().size()), " groups");
    for (const auto& [key, lines] : converter.groups()) {
      log::info(LOG_TARGET, "    Group ", key.display(), ": found a total of ", lines.entries(),
                " entries");
    }
  }
  converter.set_file_extension(std::move(pending_extension));
  return {};
}

// The writing run: the name of every summary the format is about to write
// is given to `files` first (RunFiles::add_planned_summary, which tells the
// names that the case fold joins), and then the format writes them. What
// the format's write_files returns.
template <FormatConverter Converter>
FormatResult write_files(Converter& converter, RunFiles& files) {
  for (const auto& [key, lines] : converter.groups()) {
    files.add_planned_summary(converter.summary_name(key));
  }
  return converter.write_files(files);
}

}  // namespace converter::formats
