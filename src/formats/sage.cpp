#include "formats/sage.hpp"

#include <utility>

#include "formats/lines.hpp"
#include "log.hpp"
#include "platform/fs.hpp"
#include "text.hpp"

namespace converter::formats::sage {
namespace {

// The file's content as text: read whole, then checked to be UTF-8.
std::expected<std::string, IoError> read_text(const Path& path) {
  auto content = platform::read_whole_file(path);
  if (!content) return content;
  if (!text::is_valid_utf8(*content)) {
    return std::unexpected(
        IoError::simple(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  return content;
}

// The first line that may not be filed, if any.
std::optional<std::string_view> first_invalid_line(std::string_view text) {
  const HeaderPattern& pattern = VALIDATE_HEADER_REGEX.get();
  LineSplitter lines(text);
  while (std::optional<std::string_view> line = lines.next()) {
    if (!pattern.is_contained_in(*line) || !key_is_safe_for_file_name(header_fields(*line))) {
      return line;
    }
  }
  return std::nullopt;
}

}  // namespace

Sage Sage::create() {
  return Sage();
}

FormatResult Sage::parse_file(const Path& path) {
  auto content = read_text(path);
  if (!content) {
    log::warn(LOG_TARGET, "    Error while reading file, skipping it: ", content.error().debug());
    return std::unexpected(FormatError::io_error(std::move(content.error())));
  }
  auto filed = parse_contents(std::move(*content));
  if (!filed) return std::unexpected(std::move(filed.error()));
  log::info(LOG_TARGET, "    Found ", *filed, " entries");
  return {};
}

std::expected<std::uint32_t, FormatError> Sage::parse_contents(std::string text) {
  if (std::optional<std::string_view> bad = first_invalid_line(text)) {
    return std::unexpected(FormatError::invalid_line(std::string(*bad)));
  }
  if (text.empty()) return 0;

  const std::string_view stored = m_texts.emplace_back(std::move(text));
  std::uint32_t count = 0;
  // Consecutive lines mostly share their key; remember the last group.
  EntryHeaderView last_key;
  Lines* last_lines = nullptr;
  LineSplitter lines(stored);
  while (std::optional<std::string_view> line = lines.next()) {
    const EntryHeaderView key = header_fields(*line);
    if (last_lines == nullptr || !(key == last_key)) {
      auto found = m_groups.find(key);
      if (found == m_groups.end())
        found = m_groups.emplace(EntryHeader::from_view(key), Lines{}).first;
      last_lines = &found->second;
      last_key = found->first.view();
    }
    last_lines->push_back(*line);
    ++count;
  }
  return count;
}

FilteredWalk Sage::walk_dir(const Path& root, std::span<const std::string_view> endings) const {
  return formats::walk_dir(root, endings);
}

void Sage::set_file_extension(std::optional<std::string> extension) {
  m_file_extension = std::move(extension);
}

void Sage::add_group(const EntryHeader& key) {
  m_groups.try_emplace(key);
}

void Sage::add_line(const EntryHeader& key, std::string_view line) {
  const std::string_view stored = m_texts.emplace_back(line);
  m_groups[key].push_back(stored);
}

FormatResult Sage::write_files() const {
  log::info(LOG_TARGET, "#### Writing files:");
  if (m_groups.empty()) {
    log::info(LOG_TARGET, "    No files written, no entries found");
    return {};
  }
  // Both branches must be views: mixing a std::string with "txt" would make
  // a temporary std::string that dies before the loop.
  const std::string_view extension =
      m_file_extension ? std::string_view(*m_file_extension) : std::string_view("txt");
  for (const auto& [key, lines] : m_groups) {
    if (FormatResult written = write_group(key, lines, extension); !written) return written;
  }
  return {};
}

FormatResult Sage::write_group(const EntryHeader& key, const Lines& lines,
                               std::string_view extension) const {
  const std::string name = summary_file_name(key.view(), extension);
  log::info(LOG_TARGET, "Writing to file ", name);
  const Path path = platform::path_from_utf8(name);
  if (platform::exists(path)) log::info(LOG_TARGET, "    File already exists, overwriting it");

  auto file = platform::OutputFile::create_or_truncate(path);
  if (!file) return std::unexpected(FormatError::io_error(std::move(file.error())));

  std::uint32_t count = 0;
  std::string buffer;
  for (std::string_view line : lines) {
    // Each line reaches the system as one write request of its own.
    buffer.assign(line);
    buffer += "\r\n";
    if (auto written = file->write_all(buffer); !written) {
      return std::unexpected(FormatError::io_error(std::move(written.error())));
    }
    count += Entry<std::string_view>::count_entries(line);
  }
  log::info(LOG_TARGET, "    Wrote ", count, " entries");
  // A failed close can mean lost data on some file systems: not a success.
  if (auto closed = file->close(); !closed) {
    return std::unexpected(FormatError::io_error(std::move(closed.error())));
  }
  return {};
}

}  // namespace converter::formats::sage
