// The files of one run by identity: no summary may replace one of them, and
// no input is read twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fs.hpp"

namespace converter::formats {

// One owner, the converter, keeps it for the run. The walk fills it with
// every input it lists, opened or not (FilteredWalk), and checks each input
// it opens against the ones before it; the driver adds the log file; the
// writer checks every summary against it before it cuts anything, and adds
// each summary it writes. Files whose identity the system cannot tell are
// never kept: they equal no other.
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

  std::vector<PlaceName> m_places;
  std::unordered_map<platform::FileId, Known> m_files;
};

}  // namespace converter::formats
