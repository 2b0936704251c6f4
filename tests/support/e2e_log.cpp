/*
 * Builds the log lines a run is expected to produce and puts a log into an order that can be
 * compared. The small builders return a headline with its indented detail lines;
 * ExpectedLog::messages() strings them together in the order of a run and passes the result
 * through canonical(). A log taken from a real run has to go through canonical() as well before
 * the two are compared. writer_blocks() leaves the order alone, so it shows the order of writing
 * itself.
 */
#include "support/e2e_log.hpp"

#include <algorithm>

namespace test_support::e2e {
namespace {

constexpr std::string_view READING_HEADING = "#### Reading files:";
constexpr std::string_view READING_FINISHED = "Reading files finished; read a total of ";
constexpr std::string_view WRITING_HEADING = "#### Writing files:";
constexpr std::string_view READING_FILE = "Reading file ";
constexpr std::string_view WRITING_FILE = "Writing to file ";
constexpr std::string_view GROUP = "    Group ";
constexpr std::string_view SKIPPED_DIRECTORY = "Error while reading directory ";

using Lines = std::vector<std::string>;
using Iterator = Lines::iterator;

// A skipped directory's line opens a block too, so it is sorted among the files instead of
// sticking to the file logged before it.
bool starts_block(std::string_view line) {
  return (line.starts_with(READING_FILE) && !line.starts_with(READING_FINISHED)) ||
         line.starts_with(WRITING_FILE) || line.starts_with(SKIPPED_DIRECTORY);
}

// Sorts the blocks that make up [first, last), keeping each block whole.
void sort_blocks(Iterator first, Iterator last) {
  std::vector<Block> blocks;
  for (Iterator it = first; it != last; ++it) {
    // The first line gets a block even if it is no headline, so back() is valid and no line is
    // lost.
    if (blocks.empty() || starts_block(*it)) blocks.emplace_back();
    blocks.back().push_back(*it);
  }
  // Blocks compare line by line: the headline decides, and the detail lines count only between
  // equal headlines.
  std::sort(blocks.begin(), blocks.end());
  // Sorting neither drops nor adds a line, so the blocks fill exactly the range they came from.
  for (const Block& block : blocks) first = std::copy(block.begin(), block.end(), first);
}

}  // namespace

Block read_block(std::string_view name, std::uint32_t entries) {
  return {std::string(READING_FILE) + std::string(name),
          "    Found " + std::to_string(entries) + " entries"};
}

Block invalid_line_block(std::string_view name, std::string_view line) {
  return {std::string(READING_FILE) + std::string(name),
          std::string(SKIPPING) + "Line is invalid \"" + std::string(line) + "\""};
}

Block unreadable_block(std::string_view name, std::string_view io_error) {
  const std::string warning = std::string(SKIPPING) + std::string(io_error);
  return {std::string(READING_FILE) + std::string(name), warning, warning};
}

std::string skipped_directory_line(std::string_view path, std::string_view io_error) {
  return std::string(SKIPPED_DIRECTORY) + std::string(path) +
         ", skipping it: " + std::string(io_error);
}

std::string group_line(std::string_view client, std::string_view month, std::string_view year,
                       std::uint32_t entries) {
  return std::string(GROUP) + "Mandantennummer: " + std::string(client) +
         "; Monat: " + std::string(month) + "; Jahr: " + std::string(year) + ": found a total of " +
         std::to_string(entries) + " entries";
}

Block written_block(std::string_view name, std::uint32_t entries, Existing existing) {
  Block block{std::string(WRITING_FILE) + std::string(name)};
  if (existing == Existing::yes) block.push_back("    File already exists, overwriting it");
  block.push_back("    Wrote " + std::to_string(entries) + " entries");
  return block;
}

std::vector<std::string> ExpectedLog::messages() const {
  Lines lines{std::string(STARTUP_LINE), std::string(READING_HEADING)};
  for (const Block& file : files) lines.insert(lines.end(), file.begin(), file.end());
  // Appended after the files, these lines move ahead of them in canonical(), since "Error" sorts
  // before "Reading".
  lines.insert(lines.end(), skipped_directories.begin(), skipped_directories.end());
  // Only `files` is counted: two files and one skipped directory give "a total of 2 files".
  lines.push_back(std::string(READING_FINISHED) + std::to_string(files.size()) + " files");
  lines.push_back("#### Statistics:");
  lines.push_back("Found a total of " + std::to_string(entries) + " entries");
  lines.push_back("Found a total of " + std::to_string(groups.size()) + " groups");
  lines.insert(lines.end(), groups.begin(), groups.end());
  lines.push_back(std::string(WRITING_HEADING));
  if (written.empty()) lines.push_back("    No files written, no entries found");
  for (const Block& file : written) lines.insert(lines.end(), file.begin(), file.end());
  return canonical(std::move(lines));
}

// Each search starts where the one before it ended, which keeps the sections apart. Without the
// reading heading every later iterator is end() too, and nothing is sorted.
std::vector<std::string> canonical(std::vector<std::string> messages) {
  const Iterator reading = std::find(messages.begin(), messages.end(), READING_HEADING);
  const Iterator finished = std::find_if(reading, messages.end(), [](const std::string& line) {
    return line.starts_with(READING_FINISHED);
  });
  // Stepping past end() would be invalid, hence the check.
  if (reading != messages.end()) sort_blocks(reading + 1, finished);

  const Iterator groups = std::find_if(
      finished, messages.end(), [](const std::string& line) { return line.starts_with(GROUP); });
  const Iterator groups_end = std::find_if(
      groups, messages.end(), [](const std::string& line) { return !line.starts_with(GROUP); });
  std::sort(groups, groups_end);

  const Iterator writing = std::find(groups_end, messages.end(), WRITING_HEADING);
  // Sorting starts at the first file's headline, so the heading and a "No files written" line stay
  // in place.
  const Iterator first_file = std::find_if(writing, messages.end(), [](const std::string& line) {
    return line.starts_with(WRITING_FILE);
  });
  sort_blocks(first_file, messages.end());
  return messages;
}

std::vector<Block> writer_blocks(const std::vector<std::string>& messages) {
  std::vector<Block> blocks;
  const auto writing = std::find(messages.begin(), messages.end(), WRITING_HEADING);
  for (auto it = writing; it != messages.end(); ++it) {
    if (it->starts_with(WRITING_FILE)) {
      blocks.emplace_back();
    } else if (blocks.empty()) {
      continue;
    }
    blocks.back().push_back(*it);
  }
  return blocks;
}

}  // namespace test_support::e2e
