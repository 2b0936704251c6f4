// Following a summary name's links one at a time: each link is opened
// itself (O_PATH | O_NOFOLLOW), its owner checked on that descriptor, and
// its text read from the same descriptor (a link's text never changes in
// place), then the names of that text are looked up from the folder that
// held the link, again without following anything the check has not seen.
#include "platform/trusted_links_posix.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_errors.hpp"
#include "platform/retry_posix.hpp"
#include "platform/system.hpp"

namespace converter::platform {
namespace {

// As many links as the kernel follows in one lookup: past that, a loop.
constexpr int MAX_LINKS = 40;

class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (m_fd >= 0) ::close(m_fd);
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// `name` in the folder `dir` itself, never what it leads to: a handle for
// looking at it and looking up names below it, not for reading or writing.
std::expected<Descriptor, IoError> open_path(int dir, const char* name, int flags) {
  const int fd = retry_interrupted([&] { return ::openat(dir, name, O_PATH | O_CLOEXEC | flags); });
  if (fd < 0) return std::unexpected(last_os_error());
  return Descriptor(fd);
}

std::expected<struct stat, IoError> status(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_os_error());
  return info;
}

// The text of the link `link` is open on.
std::expected<std::string, IoError> link_text(int link) {
  std::string text(256, '\0');
  while (true) {
    const ssize_t n = ::readlinkat(link, "", text.data(), text.size());
    if (n < 0) return std::unexpected(last_os_error());
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// Puts the names of `text` in front of `names`, in their order; empty names
// and "." stand for the folder they are in and are left out.
void push_front_names(std::deque<std::string>& names, std::string_view text) {
  std::deque<std::string> found;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('/'), text.size());
    const std::string_view name = text.substr(0, end);
    if (!name.empty() && name != ".") found.emplace_back(name);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  names.insert(names.begin(), found.begin(), found.end());
}

}  // namespace

std::expected<int, IoError> open_through_trusted_links(const Path& path, int flags) {
  const std::string& given = path.native();
  // A bare name that is no link, every summary of an ordinary rerun: one
  // open, and only ELOOP (the name is a link) takes the long way.
  if (given.find('/') == std::string::npos) {
    const int fd =
        retry_interrupted([&] { return ::open(given.c_str(), flags | O_NOFOLLOW, 0666); });
    if (fd >= 0) return fd;
    if (errno != ELOOP) return std::unexpected(last_os_error());
  }
  const bool absolute = given.starts_with('/');
  auto dir = open_path(AT_FDCWD, absolute ? "/" : ".", O_DIRECTORY);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // The way walked so far, as the messages show a link on it.
  std::string walked = absolute ? "/" : "";
  std::deque<std::string> names;
  push_front_names(names, given);
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    const bool last = names.empty();
    if (last) {
      const int fd = retry_interrupted(
          [&] { return ::openat(dir->get(), name.c_str(), flags | O_NOFOLLOW, 0666); });
      if (fd >= 0) return fd;
      if (errno != ELOOP) return std::unexpected(last_os_error());
    }
    auto entry = open_path(dir->get(), name.c_str(), O_NOFOLLOW);
    if (!entry) return std::unexpected(std::move(entry.error()));
    auto info = status(entry->get());
    if (!info) return std::unexpected(std::move(info.error()));
    const std::string shown = walked + name;
    if (!S_ISLNK(info->st_mode)) {
      // A link at the open and something else now: the name changed in
      // between, and what it is now was never checked.
      if (last) return std::unexpected(os_error(ELOOP));
      *dir = std::move(*entry);
      walked = shown + "/";
      continue;
    }
    if (++links > MAX_LINKS) return std::unexpected(os_error(ELOOP));
    auto folder = status(dir->get());
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (info->st_uid != ::geteuid() && info->st_uid != folder->st_uid) {
      const std::string owner = "a symbolic link owned by another user (uid " +
                                std::to_string(info->st_uid) + "): not followed";
      const std::string summary = path_to_utf8_lossy(path);
      return std::unexpected(refused_link(
          links == 1 && walked.empty()
              ? summary + " is " + owner
              : summary + " leads through " + path_to_utf8_lossy(Path(shown)) + ", " + owner));
    }
    auto text = link_text(entry->get());
    if (!text) return std::unexpected(std::move(text.error()));
    if (text->empty()) return std::unexpected(os_error(ENOENT));
    if (text->starts_with('/')) {
      dir = open_path(AT_FDCWD, "/", O_DIRECTORY);
      if (!dir) return std::unexpected(std::move(dir.error()));
      walked = "/";
    }
    push_front_names(names, *text);
  }
  // The names ended in a folder ("..", "sub/" after a link): the system's
  // own answer to opening that folder for writing.
  const int fd = retry_interrupted([&] { return ::openat(dir->get(), ".", flags, 0666); });
  if (fd >= 0) return fd;
  return std::unexpected(last_os_error());
}

}  // namespace converter::platform
