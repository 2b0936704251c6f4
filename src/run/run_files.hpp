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
#include <vector>

#include "io_error.hpp"
#include "platform/fs.hpp"
#include "run/content_digest.hpp"
#include "run/summary_file.hpp"
#include "skipped_list.hpp"

namespace converter::run {

// The one owner of what a run may touch. The driver makes it before anything
// else touches the folder, and a run goes through it in this order:
// lock_folder_and_open_log() takes the lock and opens log.txt, keeps the log
// file's identity and hands the file to the logger; the walk (FilteredWalk)
// fills in the names the start folder lists, every folder it enters and
// every input it lists, opened or not; the writing run names every summary
// to come (add_planned_summary), and then the format's writer opens each
// through it (open_summary), which fills in the summary. Two read it: read
// once (the walk refuses an input that is a file it opened before) and the
// same-file guard (open_summary refuses a summary name that reaches a file
// of the run, before it cuts anything). It lets go of the lock when it ends, after the logger has
// closed log.txt. Files whose identity the system cannot tell are never
// kept: they equal no other. What the run skipped and how many summaries it
// wrote are kept for the console, which the driver asks once the run is over.
//
// Identity alone cannot tell every file of the run: the FUSE drivers for
// exFAT, FAT and SMB ignore letter case but give each spelling of a name an
// inode number of its own. The folder tells it instead (other_spelling_of):
// a summary name that is taken although the run wrote it under another
// spelling only (the tool's case fold joins them) is that summary when the
// listing does not show it as a name of its own and the file it reaches
// holds the very bytes the run wrote there. Each folder that ignores case
// has its own rules of which spellings are one (lowntfs-3g with ignore_case
// keeps σ and ς, µ and Μ apart, and lists every name in lower case): the
// bytes tell, not the fold alone.
class RunFiles {
 public:
  // No lock and no files yet; without lock_folder_and_open_log() (for tests and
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
  std::expected<platform::OutputFile, IoError> lock_folder_and_open_log();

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

  // The summary `name` in the start folder, opened for writing, emptied and
  // remembered as a file of the run; or why not, with nothing of the file
  // there touched when it is one of the run's own (an input, the log file,
  // a summary written before it: a link, a second name, another spelling on
  // a folder that ignores case), refused as AlreadyExists naming that file.
  // A name not taken yet is created new; only an existing file is checked
  // and cut, and the log says it is overwritten. A symbolic link there is
  // followed as OutputFile::open_existing follows it (a dangling one is
  // created where it leads). Each name of the run is announced first
  // (add_planned_summary).
  std::expected<SummaryFile, IoError> open_summary(std::string name);

  // Remembers `name` as the start folder's listing holds it: any entry,
  // whatever its type.
  void add_listed_name(const platform::Path& name);
  // Remembers the summary `name`, opened for writing in the start folder:
  // `created` as a new file, else found taken (and not refused).
  void add_summary_name(const std::string& name, bool created);
  // Remembers `name` as one of the summaries the writer is about to write,
  // each before the first is opened: the writing run (formats::write_files)
  // names them all first, by the format's summary_name.
  void add_planned_summary(const std::string& name);
  // Whether the writer is to digest what it writes to the summary `name`
  // (add_summary_bytes): only when the case fold joins that name with
  // another planned one, since other_spelling_of compares with earlier
  // summaries of the run alone. Ordinary runs digest nothing.
  bool wants_bytes_of(const std::string& name) const;
  // Remembers what the summary `name` was written to hold, once it is
  // written whole.
  void add_summary_bytes(const std::string& name, const ContentDigest& written);
  // For a summary `name` that the exclusive create found taken: the summary
  // written earlier in this run that it reaches under another spelling, as
  // owner_of names it ("<summary>, written earlier in this run"); nullopt
  // when it is no such summary, e.g. an old summary listed in lower case, or
  // a file of its own that holds other bytes. Reads the file `name` reaches
  // in the current folder when an earlier summary of the same fold has its
  // size; one that cannot be read counts as that summary.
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

  // A summary of the run, kept by the fold of its name (see case_fold).
  struct SummaryName {
    std::string name;
    // Whether the folder took the name for one of its own: created new, or
    // listed at the start. Otherwise the name was found taken under a
    // spelling the folder does not list, so it may be another spelling.
    bool own;
    std::optional<ContentDigest> written;  // once written whole
  };

  // The summaries of the run and the planned ones that share one fold of
  // their names: open_summary folds a name once and finds all it needs in
  // one lookup.
  struct Fold {
    std::size_t planned = 0;  // how many planned summaries have it
    // Whether another planned name shares it: only then is a name of the
    // run ever compared with another (its spelling recorded, what it holds
    // digested).
    bool shared() const { return planned > 1; }
    // Every spelling written, in order: a folder may keep some spellings
    // of one fold apart and take others for one name.
    std::vector<SummaryName> spellings;
  };

  bool listed(const std::string& name) const;
  // add_summary_name within the fold of `name`.
  void add_spelling(Fold& fold, const std::string& name, bool created);
  std::optional<std::string> other_spelling_in(const Fold& fold, const std::string& name) const;

  std::optional<platform::RunLock> m_lock;
  platform::NameTree m_names;
  std::unordered_map<platform::FileId, Known> m_files;
  std::unordered_set<platform::Path::string_type> m_listed_names;
  // By the fold of their names (case_fold).
  std::unordered_map<std::string, Fold> m_folds;
  SkippedList m_skipped;
  std::uint64_t m_written_summaries = 0;
};

}  // namespace converter::run
