/*
 * Counts every skipped file and folder but keeps only the first entries, then builds the console
 * text from both: totals from the counters, detail lines from the kept entries.
 */
#include "skipped_list.hpp"

#include <utility>

namespace converter {
namespace {

// "1 export", "2 exports": the console's texts are sentences.
std::string counted(std::uint64_t count, const char* one, const char* more) {
  return std::to_string(count) + " " + (count == 1 ? one : more);
}

}  // namespace

void SkippedList::add_file(std::string path, std::string reason) {
  ++m_files;
  add(Entry{std::move(path), std::move(reason), false});
}

void SkippedList::add_folder(std::string path, std::string reason) {
  ++m_folders;
  add(Entry{std::move(path), std::move(reason), true});
}

void SkippedList::add(Entry entry) {
  // Past the limit the entry is dropped; the caller has already counted it.
  if (m_shown.size() < SHOWN_ENTRIES) m_shown.push_back(std::move(entry));
}

std::string SkippedList::console_text(std::uint64_t summaries_written) const {
  // Below this, at least one counter is above zero, so `what` gets a text.
  if (empty()) return {};
  std::string what;
  if (m_files > 0) what = counted(m_files, "export", "exports");
  if (m_files > 0 && m_folders > 0) what += " and ";
  if (m_folders > 0) what += counted(m_folders, "folder", "folders");
  std::string text = "\nSkipped " + what + " (see log.txt):\n";
  for (const Entry& entry : m_shown) {
    text += "    " + entry.path + (entry.folder ? " (folder)" : "") + ": " + entry.reason + "\n";
  }
  // Each kept entry was counted first, so this cannot wrap: 23 files and 2 folders with 20 kept
  // give 5.
  const std::uint64_t left_out = m_files + m_folders - m_shown.size();
  if (left_out > 0) text += "    and " + std::to_string(left_out) + " more, all in log.txt\n";
  text += "Wrote " + counted(summaries_written, "summary", "summaries") + ".\n";
  return text;
}

}  // namespace converter
