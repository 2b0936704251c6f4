// What a run skipped, for the window a double-click opened: that window
// closes when the run ends, and a skipped export would leave its lines out
// of every summary with nothing on the screen to say so. Only the first
// entries are kept, so a tree of unreadable files costs no more than a few.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace converter {

class SkippedList {
 public:
  // How many entries the console shows; log.txt names every one.
  static constexpr std::size_t SHOWN_ENTRIES = 20;

  struct Entry {
    // Below the start folder, with the platform's separator:
    // "2024-03\export.txt" on Windows, "2024-03/export.txt" elsewhere.
    std::string path;
    std::string reason;  // e.g. `Line is invalid ""`
    bool folder = false;
  };

  // Records a skipped input file or folder by its `path` below the start
  // folder and the `reason` in a few words (valid UTF-8, one line); beyond
  // the first SHOWN_ENTRIES only counted.
  void add_file(std::string path, std::string reason);
  void add_folder(std::string path, std::string reason);

  bool empty() const { return m_files == 0 && m_folders == 0; }
  std::uint64_t files() const { return m_files; }
  std::uint64_t folders() const { return m_folders; }
  // The first SHOWN_ENTRIES entries, in the order they were skipped.
  const std::vector<Entry>& shown() const { return m_shown; }

  // The text the console shows before its prompt: an empty line that parts
  // it from the log lines above, "Skipped 2 exports and 1 folder (see
  // log.txt):", one line per shown entry ("    2024-03\export.txt: Line is
  // invalid """, a folder as "    Privat (folder): ..."), "    and 5 more, all
  // in log.txt" when entries were left out, and "Wrote 11 summaries.", each
  // line ended by "\n". Empty when nothing was skipped.
  std::string console_text(std::uint64_t summaries_written) const;

 private:
  void add(Entry entry);

  std::vector<Entry> m_shown;
  std::uint64_t m_files = 0;
  std::uint64_t m_folders = 0;
};

}  // namespace converter
