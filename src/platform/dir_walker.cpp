// The directory walk on top of the platform's directories: depth first, root
// first, each directory's entries right after it. Every directory is opened
// relative to its parent and every file relative to its directory (see
// Directory), so the walk needs one handle per open level and builds no long
// path of its own. Running
// out of handles, or past DirWalker::max_open open listings, the oldest open
// listing is read into memory and closed; when its entries are needed again
// it is reopened from its child, in one step whatever the depth.
#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

#include "platform/fs.hpp"
#include "platform/listing.hpp"

namespace converter::platform {
namespace {

// One directory on the path from the root to the entry the walk is at.
struct OpenedDirectory {
  Path path{};
  std::optional<Directory> directory{};  // empty while closed
  FileId id;                             // as first opened: a reopened one must match
  bool listed = false;                   // its listing was read to the end or broke off
  std::deque<DirEntry> drained{};        // entries read ahead before it was closed
  std::size_t drained_openable = 0;      // drained files and subdirectories: need it open
  std::optional<IoError> broke_off{};    // a failed read ahead, reported after `drained`
};

bool needs_its_directory(const DirEntry& entry) {
  return entry.type == DirEntry::Type::File || entry.type == DirEntry::Type::Directory;
}

IoError replaced_directory() {
  return IoError::simple(IoErrorKind::NotFound,
                         "the directory was moved or replaced during the walk");
}

IoError not_reopened() {
  return IoError::simple(IoErrorKind::NotFound, "the directory could not be opened again");
}

constexpr std::size_t none = static_cast<std::size_t>(-1);

}  // namespace

struct DirWalker::State {
  Path root;
  bool started = false;
  std::vector<OpenedDirectory> stack;
  int open_count = 0;
  // Every directory below this index is closed; saves scanning a deep stack.
  std::size_t oldest_maybe_open = 0;
  // The directory that holds the entry next() returned last.
  std::size_t current = none;
  // Closed directories with files or subdirectories still to hand out.
  // While there are any, a directory left is reopened from its child: the
  // way back to them leads through it.
  std::size_t closed_needed = 0;
  std::optional<DirError> pending;

  void close(OpenedDirectory& level) {
    if (!level.directory) return;
    level.directory.reset();
    --open_count;
    if (level.drained_openable > 0) ++closed_needed;
  }

  void opened(std::size_t index, Directory directory) {
    if (stack[index].drained_openable > 0) --closed_needed;
    stack[index].directory.emplace(std::move(directory));
    ++open_count;
    if (index < oldest_maybe_open) oldest_maybe_open = index;
  }

  // Reads the rest of `level`'s listing into memory and closes it.
  void drain(OpenedDirectory& level) {
    while (!level.listed) {
      auto result = level.directory->next_entry(level.path);
      if (!result) {
        level.listed = true;
      } else if (!*result) {
        level.broke_off = std::move(result->error());
        level.listed = true;
      } else {
        if (needs_its_directory(**result)) ++level.drained_openable;
        level.drained.push_back(std::move(**result));
      }
    }
    close(level);
  }

  // Drains the oldest open directory other than `keep`, the one the next
  // open is relative to; false when there is none.
  bool drain_oldest(std::size_t keep) {
    for (std::size_t i = oldest_maybe_open; i < stack.size(); ++i) {
      if (!stack[i].directory || i == keep) continue;
      drain(stack[i]);
      if (i == oldest_maybe_open) oldest_maybe_open = i + 1;
      return true;
    }
    return false;
  }

  // Runs `open` (which opens one handle), and again after each drained
  // listing while the process is out of handles.
  template <class Open>
  auto open_retrying(Open open, std::size_t keep) {
    while (true) {
      auto result = open();
      if (result || !is_out_of_handles(result.error()) || !drain_oldest(keep)) {
        return result;
      }
    }
  }

  // Drops what closed `level` still had to hand out, with `error` pending
  // for it; nothing when it had no file or subdirectory left.
  void give_up(OpenedDirectory& level, IoError error) {
    if (level.drained_openable == 0) return;
    --closed_needed;
    level.drained.clear();
    level.drained_openable = 0;
    pending = DirError{level.path, std::move(error)};
  }

  // Opens `index` again from its child at `index + 1`, and checks that it is
  // still the directory first listed there.
  void reopen_from_child(std::size_t index) {
    OpenedDirectory& child = stack[index + 1];
    if (open_count >= max_open) drain_oldest(index + 1);
    auto parent = open_retrying([&] { return child.directory->open_parent(); }, index + 1);
    std::optional<IoError> failure;
    if (!parent) {
      failure = std::move(parent.error());
    } else if (auto id = parent->id(); !id || *id != stack[index].id) {
      failure = id ? replaced_directory() : std::move(id.error());
    }
    if (failure) {
      give_up(stack[index], std::move(*failure));
      return;
    }
    opened(index, std::move(*parent));
  }

  void descend(std::size_t index, const DirEntry& entry) {
    // Open whenever it hands out a subdirectory (see leave); kept as a check.
    if (!stack[index].directory) {
      pending = DirError{entry.path, not_reopened()};
      return;
    }
    const Path name = entry.path.filename();
    if (open_count >= max_open) drain_oldest(index);
    auto directory =
        open_retrying([&] { return stack[index].directory->open_subdirectory(name); }, index);
    if (!directory) {
      pending = DirError{entry.path, std::move(directory.error())};
      return;
    }
    auto id = directory->id();
    if (!id) {
      pending = DirError{entry.path, std::move(id.error())};
      return;
    }
    stack.push_back(OpenedDirectory{.path = entry.path, .id = *id});
    opened(stack.size() - 1, std::move(*directory));
  }

  // The next entry of the innermost directory; nullopt when it has none left,
  // with a failed listing pending.
  std::optional<DirEntry> next_in(OpenedDirectory& level) {
    if (!level.listed) {
      auto result = level.directory->next_entry(level.path);
      if (result && *result) return std::move(**result);
      level.listed = true;
      if (result) pending = DirError{level.path, std::move(result->error())};
      return std::nullopt;
    }
    if (level.drained.empty()) {
      if (level.broke_off) pending = DirError{level.path, std::move(*level.broke_off)};
      level.broke_off.reset();
      return std::nullopt;
    }
    DirEntry entry = std::move(level.drained.front());
    level.drained.pop_front();
    if (needs_its_directory(entry) && --level.drained_openable == 0 && !level.directory) {
      --closed_needed;
    }
    return entry;
  }

  // Leaves the innermost directory; its parent is reopened first when it
  // was closed and it or a closed directory above it still has files or
  // subdirectories to hand out.
  void leave() {
    const std::size_t index = stack.size() - 1;
    if (index > 0 && !stack[index - 1].directory && closed_needed > 0) {
      if (stack[index].directory) {
        reopen_from_child(index - 1);
      } else {  // its own reopening failed and was reported
        give_up(stack[index - 1], not_reopened());
      }
    }
    close(stack.back());
    stack.pop_back();
    if (oldest_maybe_open > stack.size()) oldest_maybe_open = stack.size();
  }

  std::optional<std::expected<DirEntry, DirError>> start() {
    started = true;
    auto directory = Directory::open_root(root);
    std::expected<FileId, IoError> id =
        directory ? directory->id() : std::unexpected(std::move(directory.error()));
    if (!id) return std::unexpected(DirError{root, std::move(id.error())});
    stack.push_back(OpenedDirectory{.path = root, .id = *id});
    opened(0, std::move(*directory));
    return DirEntry{root, path_to_utf8_lossy(root.filename()), DirEntry::Type::Directory};
  }
};

DirWalker::DirWalker(Path root) : m_state(std::make_unique<State>()) {
  m_state->root = std::move(root);
}
DirWalker::DirWalker(DirWalker&&) noexcept = default;
DirWalker& DirWalker::operator=(DirWalker&&) noexcept = default;
DirWalker::~DirWalker() = default;

std::optional<std::expected<DirEntry, DirError>> DirWalker::next() {
  State& s = *m_state;
  s.current = none;
  if (!s.started) return s.start();
  while (true) {
    if (s.pending) {
      DirError error = std::move(*s.pending);
      s.pending.reset();
      return std::unexpected(std::move(error));
    }
    if (s.stack.empty()) return std::nullopt;
    const std::size_t index = s.stack.size() - 1;
    std::optional<DirEntry> entry = s.next_in(s.stack[index]);
    if (!entry) {
      if (!s.pending) s.leave();
      continue;
    }
    s.current = index;
    if (entry->type == DirEntry::Type::Directory) s.descend(index, *entry);
    return entry;
  }
}

std::expected<InputHandle, IoError> DirWalker::open_file(const DirEntry& file) {
  State& s = *m_state;
  if (s.current == none || !s.stack[s.current].directory) {
    return std::unexpected(IoError::simple(IoErrorKind::InvalidInput, "not the walk's last entry"));
  }
  const Path name = file.path.filename();
  return s.open_retrying([&] { return s.stack[s.current].directory->open_file(name); }, s.current);
}

}  // namespace converter::platform
