// The directory walk on top of the platform's listings: depth first, root
// first, each directory's entries right after it, and never more than
// DirWalker::max_open listings open however deep the tree.
#include <deque>
#include <utility>
#include <vector>

#include "platform/fs.hpp"
#include "platform/listing.hpp"

namespace converter::platform {
namespace {

struct Level {
  std::optional<Listing> listing;  // open, or empty once read to its end
  std::deque<DirEntry> drained;    // the rest of a listing closed early
};

}  // namespace

struct DirWalker::State {
  Path root;
  bool root_done = false;
  std::vector<Level> stack;
  int open_count = 0;
  std::optional<IoError> pending_error;

  void close(Level& level) {
    level.listing.reset();
    --open_count;
  }

  // Reads what is left of the oldest open listing into memory and closes it,
  // so that one more directory can be opened below.
  void drain_oldest() {
    for (Level& level : stack) {
      if (!level.listing) continue;
      while (auto result = level.listing->next()) {
        if (*result) {
          level.drained.push_back(std::move(**result));
        } else if (!pending_error) {
          pending_error = std::move(result->error());
        }
      }
      close(level);
      return;
    }
  }

  void descend(const Path& path) {
    if (open_count >= max_open) drain_oldest();
    auto listing = Listing::open(path);
    if (!listing) {
      pending_error = std::move(listing.error());
      return;
    }
    stack.push_back(Level{std::move(*listing), {}});
    ++open_count;
  }

  // The next entry of `level`, or nullopt when it has none left (a failed
  // read is kept in pending_error).
  std::optional<DirEntry> next_in(Level& level) {
    if (!level.listing) {
      if (level.drained.empty()) return std::nullopt;
      DirEntry entry = std::move(level.drained.front());
      level.drained.pop_front();
      return entry;
    }
    if (auto result = level.listing->next()) {
      if (*result) return std::move(**result);
      pending_error = std::move(result->error());
    }
    close(level);
    return std::nullopt;
  }
};

DirWalker::DirWalker(Path root) : m_state(std::make_unique<State>()) {
  m_state->root = std::move(root);
}
DirWalker::DirWalker(DirWalker&&) noexcept = default;
DirWalker& DirWalker::operator=(DirWalker&&) noexcept = default;
DirWalker::~DirWalker() = default;

std::optional<std::expected<DirEntry, IoError>> DirWalker::next() {
  State& s = *m_state;
  if (s.pending_error) {
    IoError error = std::move(*s.pending_error);
    s.pending_error.reset();
    return std::unexpected(std::move(error));
  }
  if (!s.root_done) {
    s.root_done = true;
    std::expected<DirEntry, IoError> root = root_entry(s.root);
    if (root && root->is_dir) s.descend(root->path);
    return root;
  }
  while (!s.stack.empty()) {
    std::optional<DirEntry> entry = s.next_in(s.stack.back());
    if (!entry) {
      s.stack.pop_back();
      if (s.pending_error) return next();
      continue;
    }
    if (entry->is_dir) s.descend(entry->path);
    return entry;
  }
  return std::nullopt;
}

}  // namespace converter::platform
