// The floor the converter is measured against: only the work that no
// implementation of the summary run can avoid. It walks the tree, reads each
// candidate file whole, splits its lines, groups them in memory by their
// first three fields and writes every line with CR LF through a write call
// of its own into its group's summary file, one file open at a time,
// creating or emptying that file as the tool does. It validates nothing and
// logs nothing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::string_view ENDING = ".txt";
constexpr std::string_view OWN_OUTPUT = "Zusammenfassung";

using Groups = std::unordered_map<std::string_view, std::vector<std::string_view>>;

struct Texts {
  std::vector<std::unique_ptr<char[]>> buffers;  // kept: the groups view into them
};

// The whole file, in a buffer that is not zero-filled first.
std::string_view read_whole(const std::string& path, Texts& texts) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  ::fstat(fd, &info);
  const auto size = static_cast<std::size_t>(info.st_size);
  auto buffer = std::make_unique_for_overwrite<char[]>(size + 1);
  std::size_t used = 0;
  while (true) {
    const ssize_t n = ::read(fd, buffer.get() + used, size + 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (used += static_cast<std::size_t>(n)) > size) break;
  }
  ::close(fd);
  const std::string_view text(buffer.get(), used);
  texts.buffers.push_back(std::move(buffer));
  return text;
}

// The first three ";"-fields with their separators between them.
std::string_view key_of(std::string_view line) {
  std::size_t end = std::string_view::npos;
  for (int field = 0; field < 3; ++field) {
    end = line.find(';', end + 1);  // npos + 1 wraps to 0: the first search starts at the front
    if (end == std::string_view::npos) return line;
  }
  return line.substr(0, end);
}

void group_lines(std::string_view text, Groups& groups) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    groups[key_of(line)].push_back(line);
  }
}

bool is_candidate(std::string_view name) {
  return name.ends_with(ENDING) && !name.starts_with(OWN_OUTPUT);
}

void walk(const std::string& dir, Texts& texts, Groups& groups) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + entry->d_name;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) continue;
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      walk(path, texts, groups);
    } else if (type == DT_REG && is_candidate(name)) {
      group_lines(read_whole(path, texts), groups);
    }
  }
  ::closedir(listing);
}

std::string summary_name(std::string_view key) {
  std::string name = "Zusammenfassung_";
  for (char c : key) name += c == ';' ? '_' : c;
  return name += ".txt";
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Opens a summary the way the tool does: a new one is created exclusively;
// an existing one is opened without O_TRUNC and emptied only when it holds
// something, so that a rerun over last month's summaries pays what the tool
// pays (and an empty file is not truncated at all).
int open_summary(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0 || errno != EEXIST) return fd;
  const int existing = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  if (existing < 0) return existing;
  struct stat info {};
  if (::fstat(existing, &info) != 0 || (info.st_size > 0 && ::ftruncate(existing, 0) != 0)) {
    ::close(existing);
    return -1;
  }
  return existing;
}

bool write_group(std::string_view key, const std::vector<std::string_view>& lines) {
  const int fd = open_summary(summary_name(key));
  if (fd < 0) return false;
  std::string buffer;
  for (std::string_view line : lines) {
    buffer.assign(line);
    buffer += "\r\n";
    if (!write_all(fd, buffer)) {
      ::close(fd);
      return false;
    }
  }
  return ::close(fd) == 0;
}

}  // namespace

int main() {
  Texts texts;
  Groups groups;
  walk(".", texts, groups);
  for (const auto& [key, lines] : groups) {
    if (!write_group(key, lines)) {
      std::perror("summary_floor: cannot write a summary file");
      return 1;
    }
  }
  return 0;
}
