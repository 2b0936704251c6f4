// The directory walk, shared by both platforms over their listings
// (listing.hpp): depth first, each directory's entries right after it, in the
// order the system lists them; links reported, never followed.
//
// The walk is a stack of levels, one for each directory from the root down to
// the entry it is at. A level keeps its node in the walk's NameTree (its name
// in the level above; the root its own path), its identity as first opened
// and, while it is open, its
// directory, relative to which its files and subdirectories are opened (on
// POSIX by descriptor; on Windows by the directory's full \\?\ name, which
// the system takes up to about 32,000 characters): the walk forms no long
// path of its own, and every depth costs the same. A level hands out
// what its listing gives, as the listing gives it: entries, and last the
// error that broke the listing off, if one did. A directory that cannot be
// opened becomes a level whose listing gives only that error.
//
// At most DirWalker::MAX_OPEN_LISTINGS levels are open. Past that, or when
// the process runs out of handles, the shallowest open level (the one the
// walk needs last) reads the rest of its listing into memory and is closed:
// only then is a directory held whole, however many entries it has. So the
// open levels are always the deepest ones. A closed level is opened again
// from the level below it when the walk leaves that one (its "..", one step
// at any depth). When that is not the directory first opened there (the
// level below was moved), it stays closed, and with it every level above:
// once an entry of it needs it (a file to open, a subdirectory to enter), it
// is opened name by name from the walk root, each directory on the way
// checked against its first identity. Only a directory that is really gone
// or replaced is reported, by its own path, and nothing more of it or below
// it is handed out; everything else is read, wherever it was moved.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "platform/fs.hpp"
#include "platform/listing.hpp"

namespace converter::platform {
namespace {

// What a listing gives: an entry, or the error that ends it.
using Listed = std::expected<DirEntry, IoError>;

// One directory on the way from the root to the entry the walk is at.
struct Level {
  NameTree::Node node;                 // its name: in the level above, or the root's path
  FileId id;                           // as first opened: a reopened one must match
  std::optional<Directory> directory;  // empty while closed
  // What its listing gave before it was closed and is not handed out yet:
  // the entries in reverse (the next one at the back), then the error that
  // broke the listing off or kept the directory from being opened, if one did.
  std::vector<DirEntry> saved{};
  std::optional<IoError> listing_error{};
  bool listing_ended = false;  // its directory lists nothing more
};

// A level index for "no level".
constexpr std::size_t NO_LEVEL = static_cast<std::size_t>(-1);

// What an open makes: a listing counts against the bound, an input does not.
enum class Opens { Listing, Input };

bool needs_its_directory(const DirEntry& entry) {
  return entry.type == DirEntry::Type::File || entry.type == DirEntry::Type::Directory;
}

// Whether a directory opened again is the one first opened at its place.
// Where the system cannot tell either identity (some shares report none),
// the name is trusted, as it would be without the check.
bool same_directory(const FileId& first, const FileId& now) {
  return !first.known || !now.known || first == now;
}

IoError replaced_directory() {
  return IoError::simple(IoErrorKind::NotFound,
                         "the directory was moved or replaced during the walk");
}

IoError not_listed_as_a_file() {
  return IoError::simple(IoErrorKind::InvalidInput, "not listed as a file");
}

IoError walk_moved_on() {
  return IoError::simple(IoErrorKind::InvalidInput, "the walk has moved on from this entry");
}

struct IdentifiedDirectory {
  Directory directory;
  FileId id;
};

}  // namespace

struct DirWalker::State {
  Path root;
  NameTree* names = nullptr;
  bool started = false;
  std::vector<Level> stack;
  // The levels that are open: never more than MAX_OPEN_LISTINGS, so a scan
  // of it is cheap at any depth.
  std::vector<std::size_t> open_levels;
  // How many times next() has been called: an entry knows the step that
  // handed it out.
  std::uint64_t step = 0;

  Path path_of(std::size_t index) const { return names->path_of(stack[index].node); }

  // The directory that lists the file `entry`, when the walk is still where
  // it handed the entry out; nullptr once it has moved on. An entry cannot
  // hold its directory itself: the next step may close that level to stay
  // within the bound, or leave it, and the level's place in the stack is
  // then taken by the next directory entered, where the same name may be
  // another file. Until then the level stays open: a file is handed out only
  // with its directory open, and nothing closes the level of the entry
  // handed out last (every open within the bounds keeps it).
  const Directory* directory_of(const Entry& entry) const {
    if (entry.m_step != step) return nullptr;
    return &*stack[entry.m_listed.level].directory;
  }

  void opened(std::size_t index, Directory directory) {
    stack[index].directory.emplace(std::move(directory));
    open_levels.push_back(index);
  }

  void close(std::size_t index) {
    stack[index].directory.reset();
    std::erase(open_levels, index);
  }

  // The next of what open `index`'s listing gives, the entry marked with its
  // level; nullopt at its end.
  std::optional<Listed> read_listing(std::size_t index) {
    Level& level = stack[index];
    std::optional<Listed> listed = level.directory->next_entry();
    if (listed && *listed) {
      (**listed).level = index;
      (**listed).folder = level.node;
    } else {
      level.listing_ended = true;
    }
    return listed;
  }

  // The next of what `index` has to hand out: what it saved, then what its
  // listing still gives; nullopt when it has nothing left.
  std::optional<Listed> take(std::size_t index) {
    Level& level = stack[index];
    if (!level.saved.empty()) {
      DirEntry next = std::move(level.saved.back());
      level.saved.pop_back();
      if (level.saved.empty()) level.saved = {};  // handed out: its memory goes back at once
      return next;
    }
    if (level.listing_error) {
      return std::unexpected(*std::exchange(level.listing_error, std::nullopt));
    }
    if (level.listing_ended) return std::nullopt;
    return read_listing(index);
  }

  // Reads the rest of `index`'s listing into memory and closes it.
  void save_and_close(std::size_t index) {
    Level& level = stack[index];
    if (!level.listing_ended) {  // else what it gave is handed out or saved already
      do {
        std::optional<Listed> listed = read_listing(index);
        if (listed && *listed) {
          level.saved.push_back(std::move(**listed));
        } else if (listed) {
          level.listing_error = std::move(listed->error());
        }
      } while (!level.listing_ended);
      std::ranges::reverse(level.saved);  // the next one at the back
    }
    close(index);
  }

  // Saves and closes the shallowest open level other than `keep`, the one
  // the walk needs last; false when there is none.
  bool close_shallowest(std::size_t keep) {
    std::size_t shallowest = NO_LEVEL;
    for (const std::size_t index : open_levels) {
      if (index != keep && index < shallowest) shallowest = index;
    }
    if (shallowest == NO_LEVEL) return false;
    save_and_close(shallowest);
    return true;
  }

  // Runs `open`, which makes one handle, within the walk's bounds, never
  // closing level `keep` (what it opens from): a listing past
  // MAX_OPEN_LISTINGS first closes the shallowest open level, and an open
  // that finds the process out of handles closes the next shallowest and is
  // made again, while there is one.
  template <class Open>
  auto open_bounded(Opens what, std::size_t keep, Open open) {
    if (what == Opens::Listing && open_levels.size() >= MAX_OPEN_LISTINGS) close_shallowest(keep);
    while (true) {
      auto result = open();
      if (result || !is_out_of_handles(result.error()) || !close_shallowest(keep)) return result;
    }
  }

  // The directory that `open` opens within the bounds, with its identity.
  template <class Open>
  std::expected<IdentifiedDirectory, IoError> open_directory(std::size_t keep, Open open) {
    std::expected<Directory, IoError> directory = open_bounded(Opens::Listing, keep, open);
    if (!directory) return std::unexpected(std::move(directory.error()));
    std::expected<FileId, IoError> id = directory->id();
    if (!id) return std::unexpected(std::move(id.error()));
    return IdentifiedDirectory{std::move(*directory), *id};
  }

  // Enters the directory `name` as the new innermost level, opened by `open`
  // from level `keep` (NO_LEVEL for the root, whose name is its path).
  template <class Open>
  void enter(const Path& name, std::size_t keep, Open open) {
    std::expected<IdentifiedDirectory, IoError> opened_now = open_directory(keep, open);
    const NameTree::Node node =
        keep == NO_LEVEL ? names->add_root(name) : names->add(stack[keep].node, name);
    stack.push_back(Level{.node = node, .id = {}, .directory = std::nullopt});
    Level& level = stack.back();
    if (!opened_now) {
      level.listing_error = std::move(opened_now.error());
      level.listing_ended = true;
      return;
    }
    level.id = opened_now->id;
    opened(stack.size() - 1, std::move(opened_now->directory));
  }

  // Opens closed level `index` again by `open`, from level `keep`; an error
  // unless it is still the directory first opened there.
  template <class Open>
  std::expected<Directory, IoError> reopen(std::size_t index, std::size_t keep, Open open) {
    std::expected<IdentifiedDirectory, IoError> again = open_directory(keep, open);
    if (!again) return std::unexpected(std::move(again.error()));
    if (!same_directory(stack[index].id, again->id)) return std::unexpected(replaced_directory());
    return std::move(again->directory);
  }

  // Reports level `gone` (moved, replaced or unreachable for `why`), and
  // drops what it and the levels below it down to `innermost`, all closed,
  // still had to hand out.
  DirError abandon(std::size_t gone, std::size_t innermost, IoError why) {
    for (std::size_t i = gone; i <= innermost; ++i) {
      stack[i].saved = {};
      stack[i].listing_error.reset();
    }
    return DirError{path_of(gone), std::move(why)};
  }

  // Opens closed level `index`, the innermost, again name by name from the
  // root by its own path, each one on the way checked against its first
  // identity; the first that fails is abandoned with the levels below it.
  // No level is open then to start from: every open is of the innermost
  // level (entered, or reopened here) or of the one that becomes innermost
  // (on leaving), and a close takes the shallowest open level or the
  // innermost as it is left, so the open levels are always the deepest
  // ones. An innermost level that is closed while others are open is one
  // that could not be opened at all, which hands out only its error.
  std::expected<void, DirError> reopen_by_names(std::size_t index) {
    std::optional<Directory> walked;  // the level opened last on the way down
    for (std::size_t level = 0; level <= index; ++level) {
      auto next = reopen(level, NO_LEVEL, [&] {
        return level == 0 ? Directory::open_root(root)
                          : walked->open_subdirectory(names->name_of(stack[level].node));
      });
      if (!next) return std::unexpected(abandon(level, index, std::move(next.error())));
      walked.emplace(std::move(*next));
    }
    opened(index, std::move(*walked));
    return {};
  }

  // Leaves the innermost level. Its parent, when closed, is opened again
  // through it while it is still open: one step now saves a walk down by
  // names later. The parent stays closed when the directory reached is not
  // the one first opened there (the innermost level was moved).
  void leave() {
    const std::size_t index = stack.size() - 1;
    if (index > 0 && !stack[index - 1].directory && stack[index].directory) {
      const Directory& child = *stack[index].directory;
      auto parent = reopen(index - 1, index, [&] { return child.open_parent(); });
      if (parent) opened(index - 1, std::move(*parent));
    }
    if (stack[index].directory) close(index);
    stack.pop_back();
  }
};

DirWalker::DirWalker(Path root, NameTree& names) : m_state(std::make_unique<State>()) {
  m_state->root = std::move(root);
  m_state->names = &names;
}
DirWalker::DirWalker(DirWalker&&) noexcept = default;
DirWalker& DirWalker::operator=(DirWalker&&) noexcept = default;
DirWalker::~DirWalker() = default;

std::optional<std::expected<DirWalker::Entry, DirError>> DirWalker::next() {
  State& s = *m_state;
  ++s.step;
  if (!s.started) {
    s.started = true;
    s.enter(s.root, NO_LEVEL, [&] { return Directory::open_root(s.root); });
  }
  while (!s.stack.empty()) {
    const std::size_t index = s.stack.size() - 1;
    std::optional<Listed> listed = s.take(index);
    if (!listed) {
      s.leave();
      continue;
    }
    if (!*listed) return std::unexpected(DirError{s.path_of(index), std::move(listed->error())});
    DirEntry& entry = **listed;
    // A file or subdirectory is handed out only while its directory can be
    // reached; one that is gone is reported instead.
    if (needs_its_directory(entry) && !s.stack[index].directory) {
      if (auto reached = s.reopen_by_names(index); !reached) {
        return std::unexpected(std::move(reached.error()));
      }
    }
    if (entry.type == DirEntry::Type::Directory) {
      s.enter(entry.native, index,
              [&] { return s.stack[index].directory->open_subdirectory(entry.native); });
    }
    return Entry(std::move(entry), s, s.step);
  }
  return std::nullopt;
}

std::expected<InputHandle, IoError> DirWalker::Entry::open() const {
  if (m_listed.type != DirEntry::Type::File) return std::unexpected(not_listed_as_a_file());
  const Directory* directory = m_walk->directory_of(*this);
  if (!directory) return std::unexpected(walk_moved_on());
  return m_walk->open_bounded(Opens::Input, m_listed.level,
                              [&] { return directory->open_file(m_listed.native); });
}

std::optional<FileId> DirWalker::Entry::listed_id() const {
  if (m_listed.type != DirEntry::Type::File) return std::nullopt;
  const Directory* directory = m_walk->directory_of(*this);
  if (!directory) return std::nullopt;
  return directory->listed_id(m_listed.native);
}

}  // namespace converter::platform
