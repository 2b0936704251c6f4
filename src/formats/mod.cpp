#include "formats/mod.hpp"

#include <algorithm>
#include <utility>

#include "case_fold.hpp"
#include "shown_line.hpp"
#include "text.hpp"

namespace converter::formats {
namespace {

constexpr std::string_view SKIPPED_FILE_PREFIX = "    Error while reading file, skipping it: ";

// The first `characters` characters of `text` (valid UTF-8), and "…" when
// it is longer.
std::string first_characters(std::string_view text, std::size_t characters) {
  std::size_t at = 0;
  for (std::size_t taken = 0; at < text.size() && taken < characters; ++taken) {
    at += text::decode_utf8(text, at).length;
  }
  if (at == text.size()) return std::string(text);
  return std::string(text.substr(0, at)) + std::string(text::ELLIPSIS);
}

}  // namespace

// In any letter case on every platform: on a folder that ignores case
// (Windows, and exFAT, FAT or SMB mounted on Linux alike)
// "zusammenfassung_1001_3_2024.txt" is the very file the writer replaces as
// "Zusammenfassung_1001_3_2024.txt"; read as input it would feed its own
// lines back and grow by duplicates every run, or be refused as the same file
// as its own summary. One rule is also what a clerk can be told whatever
// folder the exports lie in.
bool is_own_output(std::string_view name, std::string_view prefix) {
  return case_fold::starts_with_ignoring_case(name, prefix);
}

bool is_log_file_name(std::string_view name) {
  return case_fold::equal_ignoring_case(name, log::LOG_FILE_NAME);
}

std::expected<std::string, IoError> InputFile::read() {
  if (!m_handle) return std::unexpected(std::move(m_handle.error()));
  platform::InputHandle handle = std::move(*m_handle);
  m_handle = std::unexpected(IoError::simple(IoErrorKind::InvalidInput, "read already"));
  return handle.read_whole();
}

FilteredWalk::FilteredWalk(Path root, std::span<const std::string_view> endings,
                           std::string_view own_output_prefix, RunFiles& files)
    : m_files(files),
      m_walker(std::move(root), files.names()),
      m_endings(endings.begin(), endings.end()),
      m_own_output_prefix(own_output_prefix) {}

bool FilteredWalk::accepted(const platform::DirEntry& entry) const {
  const std::string_view name = entry.name;
  const bool ending = std::ranges::any_of(
      m_endings, [name](const std::string& accepted) { return name.ends_with(accepted); });
  // The log file is this run's own, written while the walk goes on: what it
  // holds when it is read depends on the flush, not on the exports.
  return ending && !is_own_output(name, m_own_output_prefix) &&
         !(entry.level == 0 && is_log_file_name(name));
}

std::optional<ListedInput> FilteredWalk::next() {
  while (auto result = m_walker.next()) {
    if (!*result) {
      log::warn(LOG_TARGET, skipped_directory_message(result->error()));
      m_files.add_skipped_folder(result->error().path, result->error().error.display());
      continue;
    }
    const platform::DirEntry& entry = result->value().listed();
    // The writer's evidence of which spellings the start folder holds.
    if (entry.level == 0) m_files.add_listed_name(entry.native);
    if (entry.type != platform::DirEntry::Type::File || !accepted(entry)) continue;
    return ListedInput(std::move(**result), m_files);
  }
  return std::nullopt;
}

InputFile ListedInput::open() && {
  auto handle = m_entry.open();
  // A file that could not be opened still counts by the identity the
  // listing gives: no summary may replace it either.
  const std::optional<platform::FileId> id =
      handle ? std::optional(handle->id()) : m_entry.listed_id();
  platform::DirEntry entry = std::move(m_entry).listed();
  if (id) {
    if (auto earlier = m_files->add_input(*id, entry.folder, entry.native)) {
      handle = std::unexpected(
          IoError::simple(IoErrorKind::AlreadyExists, "the same file as " + *earlier));
    }
  }
  return InputFile(std::move(entry.name), std::move(handle), entry.folder);
}

std::optional<std::string> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::string skipped_directory_message(const platform::DirError& error) {
  return "Error while reading directory " + platform::path_to_utf8_lossy(error.path) +
         ", skipping it: " + error.error.debug();
}

std::string unreadable_file_message(const IoError& error) {
  return std::string(SKIPPED_FILE_PREFIX) + error.debug();
}

std::string skipped_file_message(const FormatError& error) {
  const std::string prefix(SKIPPED_FILE_PREFIX);
  using Kind = FormatError::Kind;
  switch (error.kind()) {
    case Kind::InvalidHeader:
      return prefix + "Header is invalid \"" + error.text() + "\"";
    case Kind::InvalidLine:
      return prefix + "Line is invalid \"" + error.text() + "\"" +
             omitted_bytes_note(error.omitted_bytes());
    case Kind::IoError:
      return unreadable_file_message(*error.source());
    case Kind::SectionNotFound:
      return "    Section " + error.text() + " not found: " + error.debug();
    case Kind::EmptyFile:
    case Kind::BeraternummerNotFound:
    case Kind::MandantennummerNotFound:
    case Kind::BewegungsdatenNotFound:
      return prefix + error.display();
  }
  return prefix + error.display();
}

// The log's text, less what a console line has no room for: the rest of a
// long line (log.txt holds the first 1,000 characters) and the structure of
// an I/O error.
std::string skipped_file_reason(const FormatError& error) {
  using Kind = FormatError::Kind;
  switch (error.kind()) {
    case Kind::InvalidHeader:
      return "Header is invalid \"" +
             first_characters(error.text(), SHOWN_SKIPPED_LINE_CHARACTERS) + "\"";
    case Kind::InvalidLine:
      return "Line is invalid \"" + first_characters(error.text(), SHOWN_SKIPPED_LINE_CHARACTERS) +
             "\"";
    case Kind::IoError:
      return error.source()->display();
    case Kind::SectionNotFound:
    case Kind::EmptyFile:
    case Kind::BeraternummerNotFound:
    case Kind::MandantennummerNotFound:
    case Kind::BewegungsdatenNotFound:
      return error.display();
  }
  return error.display();
}

}  // namespace converter::formats
