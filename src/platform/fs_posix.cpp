// POSIX side of the file-system seam: openat(2) relative to the walk's
// directory descriptors, read(2), write(2) and the readdir listings under the
// shared directory walk.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "display_name.hpp"
#include "platform/file_errors.hpp"
#include "platform/fs.hpp"
#include "platform/listing.hpp"
#include "platform/output_cut_parts.hpp"
#include "platform/read_all.hpp"
#include "platform/retry_posix.hpp"
#include "platform/run_lock_parts.hpp"
#include "platform/system.hpp"
#include "platform/trusted_links_posix.hpp"
#include "platform/write_all.hpp"
#include "text.hpp"

// The POSIX side is Linux's: statx with the birth time, O_PATH descriptors,
// /proc/self/fd and open-file-description locks. No other system is a
// target; one would need its own answers to each.
#ifndef __linux__
#error "fs_posix.cpp is written for Linux only"
#endif

namespace converter::platform {
namespace {

// What the system tells of a file: its identity, type, size and time of last
// change.
struct Status {
  FileId id;
  mode_t mode = 0;
  std::uint64_t links = 0;
  ContentStamp stamp;
};

std::uint64_t nanoseconds(std::int64_t seconds, std::uint64_t fraction) {
  return static_cast<std::uint64_t>(seconds) * 1'000'000'000u + fraction;
}

// What a status query asks for: the identity alone (the device, which
// comes always, the inode and the birth time), beside it the type, link
// count and size, and for inputs the time of last change too. A query asks
// for no time it does not need: one that asks for a file's times marks them
// as seen, and Linux (6.13 and later, with multigrain timestamps) then
// gives the file's next change a fine-grained time, which moves the floor of
// the coarse times taken after it. Every summary line's write takes one:
// 7,200 new summaries whose identity was asked with their times cost 22 ms
// more in the kernel's clock on 200 MB (bench/README.md).
constexpr unsigned IDENTITY = STATX_INO | STATX_BTIME;
constexpr unsigned SHAPE = IDENTITY | STATX_TYPE | STATX_NLINK | STATX_SIZE;
constexpr unsigned CONTENT = SHAPE | STATX_MTIME;

// statx(2), for the birth time beside device and inode: ext4 gives a freed
// inode number to the next new file or folder at once, and only the birth
// time tells a folder replaced during the walk, or a summary created after
// an input was deleted, from the one that had the number before. Where the
// file system keeps no birth time, device and inode are all there is. The
// fields beyond `wanted` are not to be used.
std::optional<Status> status_at(int dir_fd, const char* name, int flags, unsigned wanted) {
  struct statx info {};
  if (::statx(dir_fd, name, flags, wanted, &info) != 0) return std::nullopt;
  const std::uint64_t birth = (info.stx_mask & STATX_BTIME) != 0
                                  ? nanoseconds(info.stx_btime.tv_sec, info.stx_btime.tv_nsec)
                                  : 0;
  const std::uint64_t modified = (info.stx_mask & STATX_MTIME) != 0
                                     ? nanoseconds(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec)
                                     : 0;
  return Status{.id = {.volume = (std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor,
                       .index_high = birth,
                       .index = info.stx_ino,
                       .known = true},
                .mode = info.stx_mode,
                .links = info.stx_nlink,
                .stamp = {.size = info.stx_size, .modified = modified}};
}

// Whether a status may come from what the system holds at hand, or must be
// asked of the file's server. A FUSE client (bindfs, smbnetfs, sshfs) keeps
// a file's size and time for a second by default, an NFS client for longer,
// and shows a colleague's save on the server only after that: an input's
// stamps are asked of the server, so that its read is bounded by the size
// the file has and the check after the read sees a save made during it.
// What a driver keeps on its own (sshfs) or a server reports (samba keeps a
// file's time while it is open) is beyond this. Local file systems answer
// either way from the inode; on FUSE each is one more request to the driver
// (2,000 one-line exports: 0.56 s instead of 0.38 s on exfat-fuse, 0.67 s
// instead of 0.47 s on bindfs, medians of 4 alternating runs). Only the
// second one is needed to see a save during the read; the first keeps a
// save made just before the run from being cut at the old size or skipped.
enum class Asked { Cached, OfServer };

#ifdef AT_STATX_FORCE_SYNC
constexpr int ASKED_OF_SERVER = AT_STATX_FORCE_SYNC;
#else
constexpr int ASKED_OF_SERVER = 0;
#endif

std::expected<Status, IoError> status_of(int fd, unsigned wanted, Asked asked = Asked::Cached) {
  const int flags = AT_EMPTY_PATH | (asked == Asked::OfServer ? ASKED_OF_SERVER : 0);
  std::optional<Status> status = status_at(fd, "", flags, wanted);
  if (!status) return std::unexpected(last_os_error());
  return *status;
}

std::expected<FileId, IoError> id_of_descriptor(int fd) {
  auto status = status_of(fd, IDENTITY);
  if (!status) return std::unexpected(std::move(status.error()));
  return status->id;
}

// What an opened input is when it is no regular file: the walk reads regular
// files only, and a pipe, device or directory that took a listed file's
// place since the listing is that file's error.
IoError not_an_input(mode_t mode) {
  return S_ISDIR(mode) ? is_a_directory() : not_a_regular_file();
}

}  // namespace

Path path_from_utf8(std::string_view text) {
  return Path(native_from_utf8(text));
}

Path::string_type native_from_utf8(std::string_view text) {
  // A POSIX path is bytes: taken as they are, as a path of UTF-8 text would
  // keep them too, without a copy of the name per character.
  return Path::string_type(text);
}

std::string path_to_utf8_lossy(const Path& path) {
  return display_name(text::utf8_lossy(path.native()));
}

// ---------------------------------------------------------------------------
// Inputs

void InputHandle::close() noexcept {
  if (m_handle != -1) ::close(static_cast<int>(std::exchange(m_handle, -1)));
}

std::expected<std::string, IoError> InputHandle::read_whole() {
  const int fd = static_cast<int>(m_handle);
  return read_unchanged(
      m_at_open,
      [fd](char* buffer, std::size_t size) noexcept -> std::expected<std::size_t, int> {
        const ssize_t n = retry_interrupted([&] { return ::read(fd, buffer, size); });
        if (n < 0) return std::unexpected(errno);
        return static_cast<std::size_t>(n);
      },
      [fd]() -> std::expected<ContentStamp, IoError> {
        auto status = status_of(fd, CONTENT, Asked::OfServer);
        if (!status) return std::unexpected(std::move(status.error()));
        return status->stamp;
      });
}

// ---------------------------------------------------------------------------
// Output files

namespace {

// O_NONBLOCK: a pipe that nobody reads, left where the file belongs, fails
// the open (ENXIO) instead of blocking the run; regular files ignore it.
constexpr int OUTPUT_FLAGS = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Opens `path` for writing with `flags` beside OUTPUT_FLAGS: with O_NOFOLLOW
// never through a link, else through trusted links only (see
// open_through_trusted_links).
std::expected<int, IoError> open_output(const Path& path, int flags) {
  int fd = -1;
  if ((flags & O_NOFOLLOW) != 0) {
    fd = retry_interrupted([&] { return ::open(path.c_str(), OUTPUT_FLAGS | flags, 0666); });
    if (fd < 0) return std::unexpected(last_os_error());
  } else {
    auto opened = open_through_trusted_links(path, OUTPUT_FLAGS | flags);
    if (!opened) return std::unexpected(std::move(opened.error()));
    fd = *opened;
  }
  // Written blocking from here on: a pipe whose reader is slow must not
  // fail a write with EAGAIN. Of the flags F_SETFL sets, the file was opened
  // with O_NONBLOCK only, so setting none clears just that.
  if (::fcntl(fd, F_SETFL, 0) == -1) {
    IoError error = last_os_error();
    ::close(fd);
    return std::unexpected(std::move(error));
  }
  return fd;
}

}  // namespace

std::expected<OutputFile, IoError> OutputFile::create_new(const Path& path) {
  // A file made here is a regular file, which O_NONBLOCK leaves alone: the
  // fcntl call of open_output is saved, one per summary of a first run.
  const int fd = retry_interrupted(
      [&] { return ::open(path.c_str(), OUTPUT_FLAGS | O_CREAT | O_EXCL, 0666); });
  if (fd < 0) return std::unexpected(last_os_error());
  return OutputFile(fd);
}

std::expected<OutputFile, IoError> OutputFile::open_existing(const Path& path) {
  auto fd = open_output(path, 0);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return OutputFile(*fd);
}

std::expected<OutputFile, IoError> OutputFile::open_for_replace(const Path& path) {
  auto fd = open_output(path, O_CREAT);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return OutputFile(*fd);
}

std::expected<OutputFile, IoError> OutputFile::open_own(const Path& path) {
  const int fd = retry_interrupted(
      [&] { return ::open(path.c_str(), OUTPUT_FLAGS | O_CREAT | O_NOFOLLOW, 0666); });
  if (fd < 0) return std::unexpected(last_os_error());
  OutputFile file(fd);
  auto status = status_of(fd, SHAPE);
  if (!status) return std::unexpected(std::move(status.error()));
  if (!S_ISREG(status->mode)) return std::unexpected(not_a_regular_file());
  if (status->links != 1) return std::unexpected(has_other_names());
  return file;
}

std::expected<FileId, IoError> OutputFile::id() const {
  return id_of_descriptor(static_cast<int>(m_handle));
}

std::expected<void, IoError> OutputFile::truncate(std::uint64_t size) {
  const int fd = static_cast<int>(m_handle);
  auto status = status_of(fd, SHAPE);
  if (!status) return std::unexpected(std::move(status.error()));
  if (!S_ISREG(status->mode) || status->stamp.size <= size) return {};
  if (retry_interrupted([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) != 0) {
    return std::unexpected(last_os_error());
  }
  return {};
}

namespace cut_parts {

std::expected<std::intptr_t, IoError> open_again(const Path& path, OutputFile::Links links) {
  auto fd = open_output(path, links == OutputFile::Links::NotFollowed ? O_NOFOLLOW : 0);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return *fd;
}

// Through /proc/self/fd, which opens the very file the descriptor is open
// on, whatever its name is now. Truncation at an open, not ftruncate:
// smbnetfs fails ftruncate of a descriptor opened for writing only (it cuts
// one opened for reading too), but cuts a file at an open with O_TRUNC; a
// file this user may write but not read can be opened for writing only.
std::expected<std::intptr_t, IoError> emptied_again(std::intptr_t handle) {
  const std::string self = "/proc/self/fd/" + std::to_string(handle);
  const int fd = retry_interrupted(
      [&] { return ::open(self.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return std::unexpected(last_os_error());
  return fd;
}

}  // namespace cut_parts

std::expected<std::size_t, int> write_some(std::intptr_t handle, std::string_view bytes) {
  const int fd = static_cast<int>(handle);
  const ssize_t n = retry_interrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
  if (n < 0) return std::unexpected(errno);
  return static_cast<std::size_t>(n);
}

void OutputFile::take_own_descriptor_table() const {
  if (m_handle <= STDERR_FILENO) return;  // closed, or a standard stream itself
  const auto kept = static_cast<unsigned>(m_handle);
  // One call takes the copy and closes in it what lies above this file, or
  // fails and leaves the shared table alone; then what lies below it, down
  // to the standard streams. Closing a copy leaves the file, its locks and
  // its position to the other threads' descriptors.
  if (::close_range(kept + 1, ~0U, CLOSE_RANGE_UNSHARE) != 0) return;
  if (kept > STDERR_FILENO + 1) (void)::close_range(STDERR_FILENO + 1, kept - 1, 0);
}

std::expected<void, IoError> OutputFile::close() {
  if (m_handle < 0) return {};
  const int fd = static_cast<int>(std::exchange(m_handle, -1));
  // After close(2) fails the descriptor is gone either way; never retry it.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_os_error());
  return {};
}

// ---------------------------------------------------------------------------
// The run's lock

namespace {

// The byte the Windows build locks with LockFileEx (fs_win32.cpp): wine and
// samba turn that lock into a POSIX record lock on the same byte, which the
// record lock here conflicts with.
constexpr off_t LOCK_OFFSET = 0x7FFF'FFFF'FFFF'FFFE;

// A process-owned record lock (F_SETLK) is no stand-in: it would go with the
// first descriptor of log.txt that the process closes.
#ifndef F_OFD_SETLK
#error "the run's lock needs open-file-description locks (F_OFD_SETLK, Linux 3.15)"
#endif

}  // namespace

namespace lock_parts {

// flock(2) on the folder: held by the open folder, released with its last
// descriptor, at the latest when the process ends. -1 where the folder
// cannot be opened or locked (ENOLCK, EOPNOTSUPP, EINVAL on some shares).
std::intptr_t lock_folder(const Path& folder, WaitingOnce& waiting) {
  const int fd =
      retry_interrupted([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return -1;
  bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (!locked && errno == EWOULDBLOCK) {
    waiting();
    locked = retry_interrupted([&] { return ::flock(fd, LOCK_EX); }) == 0;
  }
  if (!locked) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void unlock_folder(std::intptr_t held) {
  ::close(static_cast<int>(held));
}

// An open-file-description record lock on LOCK_OFFSET: it belongs to the
// open file, not to the process (a classic record lock would be dropped
// when any descriptor of the file closes, such as the one a failed cut
// opens again), and it is released with the file's last descriptor.
bool lock_byte(std::intptr_t handle, WaitingOnce& waiting) {
  const int fd = static_cast<int>(handle);
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = LOCK_OFFSET;
  range.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return true;
  if (errno != EAGAIN && errno != EACCES) return false;
  waiting();
  return retry_interrupted([&] { return ::fcntl(fd, F_OFD_SETLKW, &range); }) == 0;
}

// Closing the file lets go of its byte.
void unlock_byte(std::intptr_t) {}

// Only a name that is gone (ENOENT, or ENOTDIR for a folder on its way)
// or that reaches another file has moved: any other failure of the query
// (an I/O error, no memory) cannot tell, and counts as reaching the file.
bool name_reaches(const Path& log, std::intptr_t handle) {
  const std::optional<Status> open =
      status_at(static_cast<int>(handle), "", AT_EMPTY_PATH, IDENTITY);
  if (!open) return true;
  const std::optional<Status> named =
      status_at(AT_FDCWD, log.c_str(), AT_SYMLINK_NOFOLLOW, IDENTITY);
  if (!named) return errno != ENOENT && errno != ENOTDIR;
  return named->id == open->id;
}

}  // namespace lock_parts

// ---------------------------------------------------------------------------
// Directories

namespace {

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

DirEntry::Type type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return DirEntry::Type::File;
  if (S_ISDIR(mode)) return DirEntry::Type::Directory;
  if (S_ISLNK(mode)) return DirEntry::Type::Link;
  return DirEntry::Type::Other;
}

// The type as listed; DT_UNKNOWN (some file systems) asks fstatat, which does
// not follow a link either. An entry gone since the listing counts as Other.
DirEntry::Type type_of(int dir_fd, const dirent& d) {
  switch (d.d_type) {
    case DT_REG:
      return DirEntry::Type::File;
    case DT_DIR:
      return DirEntry::Type::Directory;
    case DT_LNK:
      return DirEntry::Type::Link;
    case DT_UNKNOWN: {
      struct stat info {};
      if (::fstatat(dir_fd, d.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return DirEntry::Type::Other;
      }
      return type_of_mode(info.st_mode);
    }
    default:
      return DirEntry::Type::Other;
  }
}

}  // namespace

struct Directory::Handle {
  DIR* stream;  // owns the descriptor
  int fd() const { return ::dirfd(stream); }
  ~Handle() { ::closedir(stream); }
};

Directory::Directory(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;
Directory::~Directory() = default;

namespace {

// Opens `name` relative to `dir_fd` as a directory stream.
std::expected<DIR*, IoError> open_stream(int dir_fd, const char* name, int extra_flags) {
  const int fd =
      retry_interrupted([&] { return ::openat(dir_fd, name, DIRECTORY_FLAGS | extra_flags); });
  if (fd < 0) return std::unexpected(last_os_error());
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    IoError error = last_os_error();
    ::close(fd);
    return std::unexpected(std::move(error));
  }
  return stream;
}

}  // namespace

std::expected<Directory, IoError> Directory::open_root(const Path& root) {
  auto stream = open_stream(AT_FDCWD, root.c_str(), 0);
  if (!stream) return std::unexpected(std::move(stream.error()));
  return Directory(std::unique_ptr<Handle>(new Handle{*stream}));
}

std::expected<Directory, IoError> Directory::open_subdirectory(const Path& name) const {
  // O_NOFOLLOW: a directory that was swapped for a link since it was listed
  // is not entered.
  auto stream = open_stream(m_handle->fd(), name.c_str(), O_NOFOLLOW);
  if (!stream) return std::unexpected(std::move(stream.error()));
  return Directory(std::unique_ptr<Handle>(new Handle{*stream}));
}

std::expected<Directory, IoError> Directory::open_parent() const {
  auto stream = open_stream(m_handle->fd(), "..", 0);
  if (!stream) return std::unexpected(std::move(stream.error()));
  return Directory(std::unique_ptr<Handle>(new Handle{*stream}));
}

std::expected<InputHandle, IoError> Directory::open_file(const Path& name) const {
  // O_NOFOLLOW: a link that took the file's place is not followed (ELOOP).
  // O_NONBLOCK: a pipe there does not wait for a writer; it is refused below.
  const int fd = retry_interrupted([&] {
    return ::openat(m_handle->fd(), name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  if (fd < 0) return std::unexpected(last_os_error());
  auto status = status_of(fd, CONTENT, Asked::OfServer);
  if (!status) {
    ::close(fd);
    return std::unexpected(std::move(status.error()));
  }
  if (!S_ISREG(status->mode)) {
    ::close(fd);
    return std::unexpected(not_an_input(status->mode));
  }
  return InputHandle(fd, status->id, status->stamp);
}

std::optional<FileId> Directory::listed_id(const Path& name) const {
  const std::optional<Status> status =
      status_at(m_handle->fd(), name.c_str(), AT_SYMLINK_NOFOLLOW, IDENTITY);
  if (!status) return std::nullopt;
  return status->id;
}

std::expected<FileId, IoError> Directory::id() const {
  return id_of_descriptor(m_handle->fd());
}

std::optional<std::expected<DirEntry, IoError>> Directory::next_entry() {
  while (true) {
    errno = 0;
    const dirent* d = ::readdir(m_handle->stream);
    if (d == nullptr) {
      if (errno != 0) return std::unexpected(last_os_error());
      return std::nullopt;
    }
    if (is_dot_or_dot_dot(d->d_name)) continue;
    DirEntry entry;
    entry.native = d->d_name;
    entry.name = display_name(text::utf8_lossy(d->d_name));
    entry.type = type_of(m_handle->fd(), *d);
    return entry;
  }
}

bool is_out_of_handles(const IoError& error) {
  return error.is_os_error() && (error.code() == EMFILE || error.code() == ENFILE);
}

}  // namespace converter::platform
