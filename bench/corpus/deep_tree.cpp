// Builds the deep-tree folder of the benchmark: a chain of LEVELS nested
// folders named `d`, each holding one small export `e.txt` with the single
// line `<client>;3;2024;x<level>`, the clients taking turns among CLIENTS
// numbers from 1001 up. The chain is far deeper than PATH_MAX, so every
// folder is made and entered relative to the one above it (mkdirat, openat)
// and no path of it is ever spelled out; two descriptors are open at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_export(int dir, unsigned long level, unsigned long clients) {
  const int fd = ::openat(dir, "e.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string line =
      std::to_string(1001 + level % clients) + ";3;2024;x" + std::to_string(level) + "\n";
  const bool written = write_all(fd, line);
  return ::close(fd) == 0 && written;
}

int fail(const char* what, unsigned long level) {
  std::fprintf(stderr, "deep_tree: %s at level %lu: %s\n", what, level, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s LEVELS CLIENTS OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const unsigned long levels = std::strtoul(argv[1], nullptr, 10);
  const unsigned long clients = std::strtoul(argv[2], nullptr, 10);
  if (levels == 0 || clients == 0) {
    std::fprintf(stderr, "deep_tree: LEVELS and CLIENTS must be positive\n");
    return 2;
  }
  if (::mkdir(argv[3], 0755) != 0) return fail("cannot make the top folder", 0);
  int dir = ::open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail("cannot open the top folder", 0);
  for (unsigned long level = 0; level < levels; ++level) {
    if (!write_export(dir, level, clients)) return fail("cannot write e.txt", level);
    if (level + 1 == levels) break;
    if (::mkdirat(dir, "d", 0755) != 0) return fail("cannot make d", level);
    const int below = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (below < 0) return fail("cannot open d", level);
    ::close(dir);
    dir = below;
  }
  ::close(dir);
  std::printf("%lu levels, %lu files\n", levels, levels);
  return 0;
}
