#include "formats/mod.hpp"

#include <utility>

namespace converter::formats {
namespace {

constexpr std::string_view OWN_OUTPUT_PREFIX = "Zusammenfassung";

}  // namespace

FilteredWalk::FilteredWalk(Path root, std::span<const std::string_view> endings)
    : m_walker(std::move(root)), m_endings(endings.begin(), endings.end()) {}

std::optional<InputFile> FilteredWalk::next() {
  while (auto result = m_walker.next()) {
    if (!*result) {
      log::warn(LOG_TARGET, skipped_directory_message(result->error()));
      continue;
    }
    platform::DirEntry& entry = **result;
    if (entry.type != platform::DirEntry::Type::File) continue;
    const std::string_view name = entry.name;
    bool accepted = false;
    for (const std::string& ending : m_endings) accepted = accepted || name.ends_with(ending);
    if (!accepted || name.starts_with(OWN_OUTPUT_PREFIX)) continue;
    auto handle = m_walker.open_file(entry);
    return InputFile{std::move(entry.path), std::move(entry.name), std::move(handle)};
  }
  return std::nullopt;
}

FilteredWalk walk_dir(const Path& root, std::span<const std::string_view> endings) {
  return FilteredWalk(root, endings);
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

std::string skipped_file_message(const FormatError& error) {
  const std::string prefix = "    Error while reading file, skipping it: ";
  using Kind = FormatError::Kind;
  switch (error.kind()) {
    case Kind::InvalidHeader:
      return prefix + "Header is invalid \"" + error.text() + "\"";
    case Kind::InvalidLine:
      return prefix + "Line is invalid \"" + error.text() + "\"";
    case Kind::IoError:
      return prefix + error.source()->debug();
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

}  // namespace converter::formats
