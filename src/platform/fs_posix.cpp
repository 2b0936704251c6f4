// POSIX side of the file-system seam: open(2), read(2), write(2) and an
// opendir/readdir walk that bounds how many directories it keeps open.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "platform/fs.hpp"
#include "platform/system.hpp"
#include "text.hpp"

namespace converter::platform {

std::expected<std::string, IoError> read_whole_file(const Path& path) {
  // O_NONBLOCK keeps a pipe that replaced the file from blocking the run.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(last_os_error());
  // Sized from fstat plus one byte, so a file that does not change while it
  // is read needs one allocation and the read that reports its end.
  struct stat info {};
  std::size_t expected = 0;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    expected = static_cast<std::size_t>(info.st_size);
  }
  // The buffer is not zero-filled first: read(2) writes every byte kept, and
  // filling it would touch all input a second time.
  std::string content;
  std::size_t room = expected + 1;
  std::size_t used = 0;
  bool at_end = false;
  std::optional<IoError> failure;
  const auto fill = [&](char* buffer, std::size_t size) {
    while (used < size) {
      const ssize_t n = ::read(fd, buffer + used, size - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failure = last_os_error();
      if (n <= 0) {
        at_end = true;
        break;
      }
      used += static_cast<std::size_t>(n);
    }
    return used;  // only the bytes read stay
  };
  while (!at_end) {
    content.resize_and_overwrite(room, fill);
    room = room * 2 + 4096;  // the file grew while it was read
  }
  ::close(fd);
  if (failure) return std::unexpected(std::move(*failure));
  return content;
}

bool exists(const Path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<OutputFile, IoError> OutputFile::create_or_truncate(const Path& path) {
  // O_NONBLOCK: a pipe that nobody reads, left where the file belongs, fails
  // the open (ENXIO) instead of blocking the run; regular files ignore it.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return std::unexpected(last_os_error());
  return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    m_handle = std::exchange(other.m_handle, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  (void)close();
}

std::expected<void, IoError> OutputFile::write_all(std::string_view bytes) {
  const int fd = static_cast<int>(m_handle);
  while (!bytes.empty()) {
    // The system call itself, not glibc's write(): with the logger's flusher
    // running, the wrapper makes every call a cancellation point and pays two
    // atomic updates for it, on each of a run's millions of summary lines.
    const ssize_t n = ::syscall(SYS_write, fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) {
      return std::unexpected(
          IoError::simple(IoErrorKind::WriteZero, "failed to write whole buffer"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, IoError> OutputFile::close() {
  if (m_handle < 0) return {};
  const int fd = static_cast<int>(std::exchange(m_handle, -1));
  // After close(2) fails the descriptor is gone either way; never retry it.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_os_error());
  return {};
}

// ---------------------------------------------------------------------------
// Directory walk

namespace {

struct RawEntry {
  std::string name;
  unsigned char type;  // d_type as listed; DT_UNKNOWN asks lstat
};

struct Level {
  Path path;
  DIR* dir = nullptr;            // open listing, or null once drained
  std::deque<RawEntry> drained;  // rest of the listing after it was closed
};

void fill_type(DirEntry& entry, unsigned char type) {
  if (type == DT_UNKNOWN) {
    struct stat info {};
    if (::lstat(entry.path.c_str(), &info) != 0) return;  // gone: counts as a plain entry
    entry.is_dir = S_ISDIR(info.st_mode);
    entry.is_symlink = S_ISLNK(info.st_mode);
    entry.is_regular = S_ISREG(info.st_mode);
    return;
  }
  entry.is_dir = type == DT_DIR;
  entry.is_symlink = type == DT_LNK;
  entry.is_regular = type == DT_REG;
}

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

struct DirWalker::State {
  Path root;
  bool root_done = false;
  std::vector<Level> stack;
  int open_count = 0;
  std::optional<IoError> pending_error;

  ~State() {
    for (Level& level : stack) {
      if (level.dir != nullptr) ::closedir(level.dir);
    }
  }

  // Reads what is left of the oldest open listing into memory and closes it,
  // so that one more directory can be opened below.
  void drain_oldest() {
    for (Level& level : stack) {
      if (level.dir == nullptr) continue;
      while (const dirent* d = ::readdir(level.dir)) {
        if (!is_dot_or_dot_dot(d->d_name)) level.drained.push_back({d->d_name, d->d_type});
      }
      ::closedir(level.dir);
      level.dir = nullptr;
      --open_count;
      return;
    }
  }

  void descend(const Path& path) {
    if (open_count >= max_open) drain_oldest();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
      pending_error = last_os_error();
      if (fd >= 0) ::close(fd);
      return;
    }
    stack.push_back(Level{path, dir, {}});
    ++open_count;
  }

  std::optional<RawEntry> next_raw(Level& level) {
    if (level.dir == nullptr) {
      if (level.drained.empty()) return std::nullopt;
      RawEntry raw = std::move(level.drained.front());
      level.drained.pop_front();
      return raw;
    }
    while (true) {
      errno = 0;
      const dirent* d = ::readdir(level.dir);
      if (d == nullptr) {
        if (errno != 0) pending_error = last_os_error();
        ::closedir(level.dir);
        level.dir = nullptr;
        --open_count;
        return std::nullopt;
      }
      if (!is_dot_or_dot_dot(d->d_name)) return RawEntry{d->d_name, d->d_type};
    }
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
    DirEntry entry;
    entry.path = s.root;
    entry.name = text::utf8_lossy(s.root.filename().native());
    struct stat info {};
    if (::lstat(s.root.c_str(), &info) != 0) return std::unexpected(last_os_error());
    entry.is_dir = S_ISDIR(info.st_mode);
    entry.is_symlink = S_ISLNK(info.st_mode);
    entry.is_regular = S_ISREG(info.st_mode);
    if (entry.is_dir) s.descend(entry.path);
    return entry;
  }
  while (!s.stack.empty()) {
    std::optional<RawEntry> raw = s.next_raw(s.stack.back());
    if (!raw) {
      s.stack.pop_back();
      if (s.pending_error) return next();
      continue;
    }
    DirEntry entry;
    entry.path = s.stack.back().path / raw->name;
    entry.name = text::utf8_lossy(raw->name);
    fill_type(entry, raw->type);
    if (entry.is_dir) s.descend(entry.path);
    return entry;
  }
  return std::nullopt;
}

}  // namespace converter::platform
