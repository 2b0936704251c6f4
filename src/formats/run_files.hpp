// The run's files and its lock: which files belong to this run, and the lock
// under which it may touch them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "io_error.hpp"
#include "platform/fs.hpp"
#include "skipped_list.hpp"

namespace converter::formats {

// The one owner of what a run may touch. The driver makes it before anything
// else touches the folder, and a run goes through it in this order:
// take_current_folder() takes the lock and opens log.txt, keeps the log
// file's identity and hands the file to the logger; the walk (FilteredWalk)
// fills in the names the start folder lists, every folder it enters and
// every input it lists, opened or not; the writer (Sage::write_files) fills
// in each summary it writes. Two read it: read once (the walk refuses an
// input that is a file it opened before) and the same-file guard (the writer
// refuses a summary name that reaches a file of the run, before it cuts
// anything). It lets go of the lock when it ends, after the logger has
// closed log.txt. Files whose identity the system cannot tell are never
// kept: they equal no other. What the run skipped and how many summaries it
// wrote are kept for the console, which the driver asks once the run is over.
//
// Identity alone cannot tell every file of the run: the FUSE drivers for
// exFAT, FAT and SMB ignore letter case but give each spelling of a name an
// inode number of its own. Names tell it instead: a folder that ignores case
// lists one spelling of a name, so a summary name that is taken although
// neither the listing nor the run's own summaries hold that spelling is
// another spelling of a name there (other_spelling_of).
class RunFiles {
 public:
  // No lock and no files yet; without take_current_folder() (for tests and
  // tools) it holds no lock at all.
  RunFiles() = default;
  // The walk holds on to names(): a run's files stay where they are made.
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  // Takes the lock of the run in the current folder, waiting while another
  // run holds it (said once on the standard error stream), and opens log.txt
  // (see platform::RunLock::take), once per run. Returns log.txt, locked and
  // emptied, for the logger, or why the run cannot write it: the lock then
  // holds the folder alone.
  std::expected<platform::OutputFile, IoError> take_current_folder();

  // The folders the walk entered and the inputs kept below, by name.
  platform::NameTree& names() { return m_names; }
  // The walk root joined with every name down to `node`, as text for a
  // message.
  std::string path_of(platform::NameTree::Node node) const;

  // Remembers the input `name` in the walk's folder `folder` as file `id`.
  // When that file is one the run has already (an earlier input, or log.txt
  // reached under a name made during the run), it stays as it is known and
  // is returned as the refusal to read it again names it:
  // "./sub/export.txt, read earlier in this run", "the log file log.txt".
  std::optional<std::string> add_input(const platform::FileId& id, platform::NameTree::Node folder,
                                       const platform::Path& name);
  void add_log_file(const platform::FileId& id, std::string name);
  void add_summary(const platform::FileId& id, std::string name);

  // Remembers `name` as the start folder's listing holds it: any entry,
  // whatever its type.
  void add_listed_name(const platform::Path& name);
  // Remembers the summary `name`, opened for writing in the start folder:
  // `created` as a new file, else found taken (and not refused).
  void add_summary_name(const std::string& name, bool created);
  // For a summary `name` that the exclusive create found taken: the summary
  // written earlier in this run that it reaches under another spelling, as
  // owner_of names it ("<summary>, written earlier in this run"); nullopt
  // when it is no such summary, e.g. an old summary listed in lower case.
  std::optional<std::string> other_spelling_of(const std::string& name) const;

  // Records the input `name` (as the log shows it) in the walk's folder
  // `folder` as skipped for `reason`, by its path below the start folder.
  void add_skipped_file(platform::NameTree::Node folder, std::string_view name, std::string reason);
  // Records the folder at `path` (the walk root joined with its names) as
  // skipped for `reason`.
  void add_skipped_folder(const platform::Path& path, std::string reason);
  const SkippedList& skipped() const { return m_skipped; }
  // Counts a summary written whole and closed.
  void add_written_summary() { ++m_written_summaries; }
  std::uint64_t written_summaries() const { return m_written_summaries; }

  // What file `id` is to the run, as the refusal of a summary names it:
  // "the input file ./sub/export.txt", "the log file log.txt", or
  // "<summary>, written earlier in this run"; nullopt for any other file.
  std::optional<std::string> owner_of(const platform::FileId& id) const;

 private:
  struct Known {
    enum class Kind { Input, Log, Summary } kind;
    platform::NameTree::Node input;  // of an input
    std::string name;                // of the log file or a summary
  };

  // A summary by the fold of its name (see case_fold), the first of that
  // fold; a folder that tells the spellings apart may hold more.
  struct SummaryName {
    std::string name;
    // Whether the folder took the name for one of its own: created new, or
    // listed at the start. Otherwise the name was found taken under a
    // spelling the folder does not list, so it may be another spelling.
    bool own;
  };

  bool listed(const std::string& name) const;

  std::optional<platform::RunLock> m_lock;
  platform::NameTree m_names;
  std::unordered_map<platform::FileId, Known> m_files;
  std::unordered_set<platform::Path::string_type> m_listed_names;
  std::unordered_map<std::string, SummaryName> m_summaries_by_fold;
  SkippedList m_skipped;
  std::uint64_t m_written_summaries = 0;
};

}  // namespace converter::formats
