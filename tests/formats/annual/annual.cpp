/*
 * Sorts semicolon-separated lines into groups by their first two fields and writes one summary per
 * group. parse_file keeps each accepted text in m_texts, and m_groups holds views into those
 * texts, so the texts must stay put until write_files has run. Files are parsed first, one call
 * each, and their lines add up in the shared groups.
 */
#include "formats/annual/annual.hpp"

#include <utility>

#include "formats/file_name_safety.hpp"
#include "formats/lines.hpp"
#include "log.hpp"
#include "text.hpp"

namespace converter::formats::annual {
namespace {

constexpr std::string_view LOG_TARGET = "converter::formats::annual";

// The key of `line`: its first two ";"-fields, when both are there and
// safe in a file name, and the name fits.
std::optional<AnnualKey> key_of(std::string_view line) {
  // For "1001;2024;a" the separators are at 4 and 9, giving "1001" and "2024". An empty field or a
  // missing second ";" yields no key, so "1001;2024" is refused.
  const std::size_t first = line.find(';');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  const std::size_t second = line.find(';', first + 1);
  if (second == std::string_view::npos || second == first + 1) return std::nullopt;
  AnnualKey key{std::string(line.substr(0, first)),
                std::string(line.substr(first + 1, second - first - 1))};
  if (!field_is_safe_for_file_name(key.client) || !field_is_safe_for_file_name(key.year) ||
      Annual::summary_name(key).size() > MAX_FILE_NAME_BYTES) {
    return std::nullopt;
  }
  return key;
}

}  // namespace

std::string Annual::summary_name(const AnnualKey& key) {
  return std::string(OWN_OUTPUT_PREFIX) + "_" + key.client + "_" + key.year + ".txt";
}

FormatResult Annual::parse_file(InputFile file) {
  auto content = file.read();
  if (!content) return std::unexpected(FormatError::io_error(std::move(content.error())));
  if (!text::is_valid_utf8(*content)) {
    return std::unexpected(FormatError::io_error(
        IoError::simple(IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
  }
  std::vector<std::pair<AnnualKey, std::string_view>> filed;
  // The views are taken from the stored string, not from content, which is moved from here.
  // Appending to a deque leaves references to its other elements valid, so views from earlier
  // files survive.
  const std::string& text = m_texts.emplace_back(std::move(*content));
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view line = take_line(rest);
    std::optional<AnnualKey> key = key_of(line);
    if (!key) {
      m_texts.pop_back();
      return std::unexpected(FormatError::invalid_line(std::string(line), 0));
    }
    filed.emplace_back(std::move(*key), line);
  }
  // Groups change only after every line has a key, so a refused file adds no entries.
  for (auto& [key, line] : filed) m_groups[std::move(key)].push_back(line);
  log::info(LOG_TARGET, "    Found ", filed.size(), " entries");
  return {};
}

FormatResult Annual::write_files(RunFiles& files) {
  log::info(LOG_TARGET, "#### Writing files:");
  // The map is unordered, so summaries come in no fixed order; the first error returns at once and
  // leaves the remaining groups unwritten.
  for (const auto& [key, lines] : m_groups) {
    const std::string name = summary_name(key);
    log::info(LOG_TARGET, "Writing to file ", name);
    const auto failed = [](IoError error) {
      return std::unexpected(FormatError::io_error(std::move(error)));
    };
    auto file = files.open_summary(name);
    if (!file) return failed(std::move(file.error()));
    for (std::string_view line : lines) {
      if (auto written = file->write_line(line); !written)
        return failed(std::move(written.error()));
    }
    if (auto finished = file->finish(); !finished) return failed(std::move(finished.error()));
    log::info(LOG_TARGET, "    Wrote ", lines.entries(), " entries");
  }
  return {};
}

}  // namespace converter::formats::annual
