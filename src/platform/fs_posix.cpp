// POSIX side of the file-system seam: open(2), read(2), write(2) and the
// opendir/readdir listings under the shared directory walk.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <utility>

#include "platform/fs.hpp"
#include "platform/listing.hpp"
#include "platform/read_all.hpp"
#include "platform/system.hpp"
#include "text.hpp"

namespace converter::platform {

std::expected<std::string, IoError> read_whole_file(const Path& path) {
  // O_NONBLOCK keeps a pipe that replaced the file from blocking the run.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(last_os_error());
  struct stat info {};
  std::size_t expected = 0;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    expected = static_cast<std::size_t>(info.st_size);
  }
  auto content = read_all(
      expected, [fd](char* buffer, std::size_t size) -> std::expected<std::size_t, IoError> {
        while (true) {
          const ssize_t n = ::read(fd, buffer, size);
          if (n >= 0) return static_cast<std::size_t>(n);
          if (errno != EINTR) return std::unexpected(last_os_error());
        }
      });
  ::close(fd);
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
// Directory listings

namespace {

// The type as listed; DT_UNKNOWN (some file systems) asks lstat, which does
// not follow a link either.
void fill_type(DirEntry& entry, unsigned char type) {
  if (type == DT_UNKNOWN) {
    struct stat info {};
    if (::lstat(entry.path.c_str(), &info) != 0) return;  // gone: counts as nothing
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

struct Listing::Handle {
  Path dir;
  DIR* stream;
  ~Handle() { ::closedir(stream); }
};

Listing::Listing(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
Listing::Listing(Listing&&) noexcept = default;
Listing& Listing::operator=(Listing&&) noexcept = default;
Listing::~Listing() = default;

std::expected<Listing, IoError> Listing::open(const Path& dir) {
  // O_NOFOLLOW: a directory that was swapped for a link since it was listed
  // is not entered.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* stream = fd < 0 ? nullptr : ::fdopendir(fd);
  if (stream == nullptr) {
    IoError error = last_os_error();
    if (fd >= 0) ::close(fd);
    return std::unexpected(std::move(error));
  }
  return Listing(std::unique_ptr<Handle>(new Handle{dir, stream}));
}

std::optional<std::expected<DirEntry, IoError>> Listing::next() {
  while (true) {
    errno = 0;
    const dirent* d = ::readdir(m_handle->stream);
    if (d == nullptr) {
      if (errno != 0) return std::unexpected(last_os_error());
      return std::nullopt;
    }
    if (is_dot_or_dot_dot(d->d_name)) continue;
    DirEntry entry;
    entry.path = m_handle->dir / d->d_name;
    entry.name = text::utf8_lossy(d->d_name);
    fill_type(entry, d->d_type);
    return entry;
  }
}

std::expected<DirEntry, IoError> root_entry(const Path& root) {
  DirEntry entry;
  entry.path = root;
  entry.name = text::utf8_lossy(root.filename().native());
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) return std::unexpected(last_os_error());
  entry.is_dir = S_ISDIR(info.st_mode);
  entry.is_symlink = S_ISLNK(info.st_mode);
  entry.is_regular = S_ISREG(info.st_mode);
  return entry;
}

}  // namespace converter::platform
