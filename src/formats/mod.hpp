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

namespace converter::formats {

using FormatResult = std::expected<void, FormatError>;
using Path = platform::Path;

inline constexpr std::string_view LOG_TARGET = "converter::formats";

// How many entries one stored entry value holds; specialised per entry type.
template <class EntryType>
struct Entry;

template <class EntryType>
concept EntryValue = requires(const EntryType& entry) {
  { Entry<EntryType>::count_entries(entry) } -> std::same_as<std::uint32_t>;
};

template <class Key>
concept GroupKey = std::equality_comparable<Key> && std::copyable<Key> && requires(const Key& key) {
  { std::hash<Key>{}(key) } -> std::convertible_to<std::size_t>;
  { key.display() } -> std::convertible_to<std::string>;
};

class FilteredWalk;

// A directory entry that passed the walk's filters, opened for reading by
// its name in its directory: the file the listing showed, or the reason it
// could not be opened as one (a link, pipe or device that took its place).
struct InputFile {
  Path path;         // the walk root joined with the directories below it
  std::string name;  // the file name as text, invalid sequences as U+FFFD
  std::expected<platform::InputHandle, IoError> handle;
};

// The format-specific steps that the shared reading run relies on.
template <class Converter, class Key, class EntryType>
concept Internal = GroupKey<Key> && EntryValue<EntryType> &&
    requires(Converter& converter, const Converter& reader, const Path& path, InputFile file,
             std::span<const std::string_view> endings, std::optional<std::string> extension) {
  { converter.parse_file(std::move(file)) } -> std::same_as<FormatResult>;
  { converter.walk_dir(path, endings) } -> std::same_as<FilteredWalk>;
  { reader.groups().size() } -> std::convertible_to<std::size_t>;
  converter.set_file_extension(std::move(extension));
};

// The two runs that the driver calls. read_files below serves every format.
template <class Converter, class Key, class EntryType>
concept FormatConverter = Internal<Converter, Key, EntryType> && requires(const Converter& reader) {
  { reader.write_files() } -> std::same_as<FormatResult>;
};

// The candidate input files below a root, produced lazily in walk order and
// each opened as it is handed out: plain files only (no directories, links,
// pipes or devices), whose name ends in one of the accepted endings and does
// not begin with "Zusammenfassung". A directory that cannot be listed gets
// one warning line (skipped_directory_message) and is passed over.
class FilteredWalk {
 public:
  FilteredWalk(Path root, std::span<const std::string_view> endings);
  std::optional<InputFile> next();

 private:
  platform::DirWalker m_walker;
  std::vector<std::string> m_endings;
};

FilteredWalk walk_dir(const Path& root, std::span<const std::string_view> endings);

// The extension of `name` (the part after its last "."); none for a name
// without a dot or whose only dot is its first character.
std::optional<std::string> extension_of(std::string_view name);

// The warning line that the reading run logs for a file that failed.
std::string skipped_file_message(const FormatError& error);

// The warning line for a directory that the walk could not list.
std::string skipped_directory_message(const platform::DirError& error);

template <class Groups>
std::uint32_t count_group(const Groups& lines) {
  std::uint32_t total = 0;
  for (const auto& line : lines) total += Entry<std::decay_t<decltype(line)>>::count_entries(line);
  return total;
}

// The reading run: every candidate file below "." is handed to the format's
// parse_file in walk order; a failed file gets one warning line and is
// skipped. Then the statistics over the whole group map are logged and the
// extension of the last accepted file is stored. Never fails.
template <class Key, class EntryType, class Converter>
requires Internal<Converter, Key, EntryType> FormatResult read_files(Converter& converter) {
  static constexpr std::string_view endings[] = {".txt"};
  log::info(LOG_TARGET, "#### Reading files:");
  std::int32_t file_count = 0;
  std::optional<std::string> pending_extension;

  FilteredWalk walk = converter.walk_dir(Path("."), endings);
  while (std::optional<InputFile> file = walk.next()) {
    ++file_count;
    log::info(LOG_TARGET, "Reading file ", file->name);
    std::optional<std::string> extension = extension_of(file->name);
    if (FormatResult parsed = converter.parse_file(std::move(*file))) {
      pending_extension = std::move(extension);
    } else {
      log::warn(LOG_TARGET, skipped_file_message(parsed.error()));
    }
  }
  log::info(LOG_TARGET, "Reading files finished; read a total of ", file_count, " files");

  log::info(LOG_TARGET, "#### Statistics:");
  if (log::enabled(log::Level::Info)) {
    // Each group is counted once: the total and the group lines use the same
    // figures, in the map's one iteration order.
    std::vector<std::uint32_t> group_counts;
    group_counts.reserve(converter.groups().size());
    std::uint32_t total = 0;
    for (const auto& [key, lines] : converter.groups()) {
      group_counts.push_back(count_group(lines));
      total += group_counts.back();
    }
    log::info(LOG_TARGET, "Found a total of ", total, " entries");
    log::info(LOG_TARGET, "Found a total of ",
              static_cast<std::uint32_t>(converter.groups().size()), " groups");
    std::size_t group = 0;
    for (const auto& [key, lines] : converter.groups()) {
      log::info(LOG_TARGET, "    Group ", key.display(), ": found a total of ",
                group_counts[group++], " entries");
    }
  }
  converter.set_file_extension(std::move(pending_extension));
  return {};
}

}  // namespace converter::formats
