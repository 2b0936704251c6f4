// The files of one run, by identity and in the start folder by name: no
// summary may replace one of them, and no input is read twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fs.hpp"

namespace converter::formats {

// One owner, the converter, keeps it for the run. The walk fills it with
// every input it lists, opened or not (FilteredWalk), and checks each input
// it opens against the ones before it; it also keeps the exact names the
// start folder lists. The driver adds the log file; the writer checks every
// summary against it before it cuts anything, and adds each summary it
// writes. Files whose identity the system cannot tell are never kept: they
// equal no other.
//
// Identity alone cannot tell every file of the run: the FUSE drivers for
// exFAT, FAT and SMB ignore letter case but give each spelling of a name an
// inode number of its own. Names tell it instead: a folder that ignores case
// lists one spelling of a name, so a summary name that is taken although
// neither the listing nor the run's own summaries hold that spelling is
// another spelling of a name there (other_spelling_of).
class RunFiles {
 public:
  // A folder or input below the walk root, kept as its name and the place
  // that holds it: a deep tree costs one name per place, and a path is only
  // formed for a message.
  using Place = std::uint32_t;
  static constexpr Place ROOT = 0;

  explicit RunFiles(platform::Path root = ".");

  Place add_place(Place parent, platform::Path name);
  // The root joined with every name down to `place`, as text for a message.
  std::string path_of(Place place) const;

  // Remembers the input at `place` as file `id`. When an earlier input of
  // the run is that file, it stays and its place is returned.
  std::optional<Place> add_input(const platform::FileId& id, Place place);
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

  // What file `id` is to the run, as the refusal of a summary names it:
  // "the input file ./sub/export.txt", "the log file log.txt", or
  // "<summary>, written earlier in this run"; nullopt for any other file.
  std::optional<std::string> owner_of(const platform::FileId& id) const;

 private:
  struct PlaceName {
    Place parent;
    platform::Path name;
  };
  struct Known {
    enum class Kind { Input, Log, Summary } kind;
    Place place;       // of an input
    std::string name;  // of the log file or a summary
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

  std::vector<PlaceName> m_places;
  std::unordered_map<platform::FileId, Known> m_files;
  std::unordered_set<platform::Path::string_type> m_listed_names;
  std::unordered_map<std::string, SummaryName> m_summaries_by_fold;
};

}  // namespace converter::formats
