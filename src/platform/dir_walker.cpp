// The directory walk on top of the platform's directories: depth first, each
// directory's entries right after it. Every directory is opened relative to
// its parent and every file relative to its directory (see Directory), and
// each level keeps only its node in the walk's NameTree and its identity, so
// that the walk needs one handle per open level, builds no long path of its
// own and costs the same at every depth.
//
// At most DirWalker::max_open listings stay open. Past that, or when the
// process runs out of handles, the shallowest open listing is read into
// memory and closed. A closed level is opened again when the walk comes back
// to it: from the level below it (its ".."), which is one step at any depth,
// or, when that is not the directory first listed there (the level below was
// moved), name by name from the nearest open level above it, each one checked
// against the identity it had when first opened. Only a directory that is
// really gone or replaced is reported, by its own path, and nothing more of
// it or below it is handed out; everything else is read.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/fs.hpp"
#include "platform/listing.hpp"

namespace converter::platform {
namespace {

// One directory on the way from the root to the entry the walk is at.
struct Level {
  NameTree::Node node;                 // its name: in the level above, or the root's path
  FileId id;                           // as first opened: a reopened one must match
  std::optional<Directory> directory;  // empty while closed
  bool listed = false;                 // its listing was read to the end or broke off
  std::vector<DirEntry> ahead{};       // entries read before it was closed
  std::size_t next_ahead = 0;          // the first of `ahead` not handed out
  std::optional<IoError> broke_off{};  // a failed read ahead, reported after `ahead`
};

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

constexpr std::size_t none = static_cast<std::size_t>(-1);

}  // namespace

struct DirWalker::State {
  Path root;
  NameTree* names = nullptr;
  bool started = false;
  std::vector<Level> stack;
  // The levels whose listing is open: never more than max_open, so a scan
  // of it is cheap at any depth.
  std::vector<std::size_t> open_levels;
  // The level that holds the entry next() returned last.
  std::size_t current = none;
  std::optional<DirError> pending;

  Path path_of(std::size_t index) const { return names->path_of(stack[index].node); }

  void opened(std::size_t index, Directory directory) {
    stack[index].directory.emplace(std::move(directory));
    open_levels.push_back(index);
  }

  void close(std::size_t index) {
    stack[index].directory.reset();
    std::erase(open_levels, index);
  }

  // Reads the rest of `index`'s listing into memory and closes it.
  void read_ahead(std::size_t index) {
    Level& level = stack[index];
    while (!level.listed) {
      auto result = level.directory->next_entry();
      if (!result) {
        level.listed = true;
      } else if (!*result) {
        level.broke_off = std::move(result->error());
        level.listed = true;
      } else {
        (**result).level = index;
        (**result).folder = level.node;
        level.ahead.push_back(std::move(**result));
      }
    }
    close(index);
  }

  // Reads ahead and closes the shallowest open level other than `keep`;
  // false when there is none. The shallowest is the one needed last.
  bool shed(std::size_t keep) {
    std::size_t oldest = none;
    for (const std::size_t index : open_levels) {
      if (index != keep && (oldest == none || index < oldest)) oldest = index;
    }
    if (oldest == none) return false;
    read_ahead(oldest);
    return true;
  }

  // Runs `open` (which opens one handle), and again after each shed while
  // the process is out of handles.
  template <class Open>
  auto retrying(Open open, std::size_t keep) {
    while (true) {
      auto result = open();
      if (result || !is_out_of_handles(result.error()) || !shed(keep)) return result;
    }
  }

  // The same for an open of a listing, which first makes room for it past
  // max_open listings.
  template <class Open>
  auto open_with_room(Open open, std::size_t keep) {
    if (open_levels.size() >= max_open) shed(keep);
    return retrying(open, keep);
  }

  // Reports `from` with `error`, and drops what it and the levels below it
  // up to `to` (all closed, and so read ahead) still had to hand out.
  void lose(std::size_t from, std::size_t to, IoError error) {
    pending = DirError{path_of(from), std::move(error)};
    for (std::size_t i = from; i <= to; ++i) {
      stack[i].ahead.clear();
      stack[i].next_ahead = 0;
      stack[i].broke_off.reset();
    }
  }

  // Opens `index` again name by name from the nearest open level above it,
  // or from the root, each level checked against its first identity.
  void reopen_by_names(std::size_t index) {
    std::size_t from = none;
    for (const std::size_t open : open_levels) {
      if (open < index && (from == none || open > from)) from = open;
    }
    std::optional<Directory> walked;  // the levels passed on the way, one at a time
    std::size_t level = from;
    if (from == none) {
      auto start = open_with_room([&] { return Directory::open_root(root); }, none);
      std::expected<FileId, IoError> id =
          start ? start->id() : std::unexpected(std::move(start.error()));
      if (!id || !same_directory(stack[0].id, *id)) {
        return lose(0, index, id ? replaced_directory() : std::move(id.error()));
      }
      walked.emplace(std::move(*start));
      level = 0;
    }
    while (level < index) {
      const Directory& above = walked ? *walked : *stack[level].directory;
      ++level;
      auto next = open_with_room(
          [&] { return above.open_subdirectory(names->name_of(stack[level].node)); }, from);
      std::expected<FileId, IoError> id =
          next ? next->id() : std::unexpected(std::move(next.error()));
      if (!id || !same_directory(stack[level].id, *id)) {
        return lose(level, index, id ? replaced_directory() : std::move(id.error()));
      }
      walked.emplace(std::move(*next));
    }
    opened(index, std::move(*walked));
  }

  // Opens closed `index` from its open child at `index + 1`; it stays closed
  // (and is opened by names when it is needed) when the child's parent is no
  // longer the directory first listed there, as after the child was moved.
  void reopen_from_child(std::size_t index) {
    const Directory& child = *stack[index + 1].directory;
    auto parent = open_with_room([&] { return child.open_parent(); }, index + 1);
    if (parent) {
      if (auto id = parent->id(); id && same_directory(stack[index].id, *id)) {
        return opened(index, std::move(*parent));
      }
    }
  }

  // True when `index` is open, or could be opened again.
  bool ensure_open(std::size_t index) {
    if (!stack[index].directory) reopen_by_names(index);
    return stack[index].directory.has_value();
  }

  void descend(std::size_t index, const DirEntry& entry) {
    const Directory& directory = *stack[index].directory;
    auto opened_directory =
        open_with_room([&] { return directory.open_subdirectory(entry.native); }, index);
    std::expected<FileId, IoError> id = opened_directory
                                            ? opened_directory->id()
                                            : std::unexpected(std::move(opened_directory.error()));
    if (!id) {
      pending = DirError{path_of(index) / entry.native, std::move(id.error())};
      return;
    }
    const NameTree::Node node = names->add(stack[index].node, entry.native);
    stack.push_back(Level{.node = node, .id = *id, .directory = std::nullopt});
    opened(stack.size() - 1, std::move(*opened_directory));
  }

  // The next entry of the innermost directory; nullopt when it has none left
  // (with a failed listing pending).
  std::optional<DirEntry> next_in(std::size_t index) {
    Level& level = stack[index];
    if (level.next_ahead < level.ahead.size()) {
      DirEntry entry = std::move(level.ahead[level.next_ahead++]);
      if (level.next_ahead == level.ahead.size()) {
        level.ahead = {};  // handed out: its memory goes back at once
        level.next_ahead = 0;
      }
      return entry;
    }
    if (!level.listed) {
      auto result = level.directory->next_entry();
      if (result && *result) {
        (**result).level = index;
        (**result).folder = level.node;
        return std::move(**result);
      }
      level.listed = true;
      if (result) pending = DirError{path_of(index), std::move(result->error())};
      return std::nullopt;
    }
    if (level.broke_off) {
      pending = DirError{path_of(index), std::move(*level.broke_off)};
      level.broke_off.reset();
    }
    return std::nullopt;
  }

  // Leaves the innermost directory. Its parent, when closed, is opened again
  // from it while it is still open: one step now saves a walk down from the
  // root later.
  void leave() {
    const std::size_t index = stack.size() - 1;
    if (index > 0 && !stack[index - 1].directory && stack[index].directory) {
      reopen_from_child(index - 1);
    }
    if (stack[index].directory) close(index);
    stack.pop_back();
  }

  bool start() {
    started = true;
    auto directory = Directory::open_root(root);
    std::expected<FileId, IoError> id =
        directory ? directory->id() : std::unexpected(std::move(directory.error()));
    if (!id) {
      pending = DirError{root, std::move(id.error())};
      return false;
    }
    stack.push_back(Level{.node = names->add_root(root), .id = *id, .directory = std::nullopt});
    opened(0, std::move(*directory));
    return true;
  }
};

DirWalker::DirWalker(Path root, NameTree& names) : m_state(std::make_unique<State>()) {
  m_state->root = std::move(root);
  m_state->names = &names;
}
DirWalker::DirWalker(DirWalker&&) noexcept = default;
DirWalker& DirWalker::operator=(DirWalker&&) noexcept = default;
DirWalker::~DirWalker() = default;

std::optional<std::expected<DirEntry, DirError>> DirWalker::next() {
  State& s = *m_state;
  s.current = none;
  if (!s.started) s.start();
  while (true) {
    if (s.pending) {
      DirError error = std::move(*s.pending);
      s.pending.reset();
      return std::unexpected(std::move(error));
    }
    if (s.stack.empty()) return std::nullopt;
    const std::size_t index = s.stack.size() - 1;
    std::optional<DirEntry> entry = s.next_in(index);
    if (!entry) {
      if (!s.pending) s.leave();
      continue;
    }
    // A file or subdirectory is handed out only while its directory can be
    // reached; one that is gone has been reported instead.
    if (needs_its_directory(*entry) && !s.ensure_open(index)) continue;
    s.current = index;
    if (entry->type == DirEntry::Type::Directory) s.descend(index, *entry);
    return entry;
  }
}

std::expected<InputHandle, IoError> DirWalker::open_file(const DirEntry& file) {
  State& s = *m_state;
  if (s.current == none || file.level != s.current || !s.stack[s.current].directory) {
    return std::unexpected(IoError::simple(IoErrorKind::InvalidInput, "not the walk's last entry"));
  }
  const Directory& directory = *s.stack[s.current].directory;
  return s.retrying([&] { return directory.open_file(file.native); }, s.current);
}

std::optional<FileId> DirWalker::listed_id(const DirEntry& file) {
  State& s = *m_state;
  if (s.current == none || file.level != s.current || !s.stack[s.current].directory) {
    return std::nullopt;
  }
  return s.stack[s.current].directory->listed_id(file.native);
}

}  // namespace converter::platform
