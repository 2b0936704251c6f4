// The directory walk: root first, each directory right before its contents,
// links reported but not followed, unlistable directories reported, a
// bounded number of open directories however deep the tree, and files opened
// only as what the listing showed.
#include <gtest/gtest.h>
#ifndef _WIN32  // child processes, users and descriptor limits are POSIX-only here
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace converter::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

struct Walked {
  std::vector<DirEntry> entries;
  std::vector<DirError> errors;
  std::vector<int> error_positions;  // number of entries delivered before each error
};

Walked walk(const Path& root) {
  Walked result;
  DirWalker walker(root);
  while (auto next = walker.next()) {
    if (*next) {
      result.entries.push_back(std::move(**next));
    } else {
      result.errors.push_back(std::move(next->error()));
      result.error_positions.push_back(static_cast<int>(result.entries.size()));
    }
  }
  return result;
}

// The path with "/" between its components, as on POSIX ("./a/b" for the
// walk's ".\\a\\b" on Windows).
std::string text(const Path& path) {
  return path.generic_string();
}

std::vector<std::string> paths(const Walked& walked) {
  std::vector<std::string> result;
  for (const DirEntry& entry : walked.entries) result.push_back(text(entry.path));
  return result;
}

// True when every directory's descendants directly follow it as one block.
bool is_depth_first(const std::vector<std::string>& order) {
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string prefix = order[i] + "/";
    std::size_t j = i + 1;
    while (j < order.size() && order[j].starts_with(prefix)) ++j;
    for (std::size_t k = j; k < order.size(); ++k) {
      if (order[k].starts_with(prefix)) return false;
    }
  }
  return true;
}

#ifndef _WIN32  // no fork on Windows
// Runs `body` in a child process and returns its exit status (or -1 when it
// did not exit normally). The child never returns into the test framework.
int in_child(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

TEST(DirWalker, RootFirstThenDepthFirstWithLinksNotFollowed) {
  TempDir dir;
  write_file("a/f1", "x");
  write_file("a/b/f2", "x");
  write_file("a/b/c/f3", "x");
  write_file("d/f4", "x");
  write_file("top", "x");
  std::set<std::string> expected = {".",       "./a",        "./a/f1", "./a/b",  "./a/b/f2",
                                    "./a/b/c", "./a/b/c/f3", "./d",    "./d/f4", "./top"};
#ifndef _WIN32  // Windows has no FIFOs, and links need a privilege (wine makes none)
  fs::create_directory_symlink("a", "link_to_dir");
  fs::create_symlink("top", "link_to_file");
  ASSERT_EQ(::mkfifo("fifo", 0644), 0);
  expected.insert({"./link_to_dir", "./link_to_file", "./fifo"});
#endif

  const Walked walked = walk(".");
  EXPECT_TRUE(walked.errors.empty());
  const std::vector<std::string> order = paths(walked);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), ".");
  EXPECT_EQ(walked.entries.front().type, DirEntry::Type::Directory);
  EXPECT_TRUE(is_depth_first(order)) << testing::PrintToString(order);
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()), expected);
  EXPECT_EQ(order.size(), expected.size());

  using Type = DirEntry::Type;
  const std::map<std::string, Type> types = {
      {"./a", Type::Directory},      {"./a/b/f2", Type::File},       {"./top", Type::File},
      {"./link_to_dir", Type::Link}, {"./link_to_file", Type::Link}, {"./fifo", Type::Other},
  };
  for (const DirEntry& entry : walked.entries) {
    SCOPED_TRACE(text(entry.path));
    EXPECT_EQ(entry.name, text(entry.path.filename()));
    if (const auto found = types.find(text(entry.path)); found != types.end()) {
      EXPECT_EQ(entry.type, found->second);
    }
  }
}

TEST(DirWalker, RootThatCannotBeListedIsTheOnlyResult) {
  TempDir dir;
  write_file("plain", "x");
  const struct {
    const char* root;
    IoErrorKind kind;
  } cases[] = {{"missing", IoErrorKind::NotFound}, {"plain", IoErrorKind::NotADirectory}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    const Walked walked = walk(c.root);
    EXPECT_TRUE(walked.entries.empty());
    ASSERT_EQ(walked.errors.size(), 1u);
    EXPECT_EQ(text(walked.errors[0].path), c.root);
    EXPECT_EQ(walked.errors[0].error.kind(), c.kind);
  }
}

TEST(DirWalker, UnlistableDirectoryYieldsAnErrorAndTheWalkGoesOn) {
  TempDir dir;
  write_file("locked/hidden", "x");
  write_file("open/f", "x");
  write_file("z", "x");
#ifdef _WIN32
  GTEST_SKIP() << "closing a directory takes an ACL on Windows, and wine ignores them";
#else
  ASSERT_EQ(::chmod("locked", 0), 0);

  // Root may list any directory; the check runs as "nobody" in a child.
  const int status = in_child([] {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
         ::setresuid(65534, 65534, 65534) != 0)) {
      return 77;
    }
    if (::geteuid() == 0) return 77;
    const Walked walked = walk(".");
    const std::vector<std::string> order = paths(walked);
    if (std::set<std::string>(order.begin(), order.end()) !=
        std::set<std::string>{".", "./locked", "./open", "./open/f", "./z"}) {
      return 1;
    }
    if (order.size() != 5 || walked.errors.size() != 1) return 2;
    if (walked.errors[0].error.kind() != IoErrorKind::PermissionDenied) return 3;
    if (text(walked.errors[0].path) != "./locked") return 3;
    // The error comes right after the directory it belongs to.
    const int at = walked.error_positions[0];
    if (at < 1 || order[static_cast<std::size_t>(at - 1)] != "./locked") return 4;
    return 0;
  });
  ::chmod("locked", 0755);
  if (status == 77) GTEST_SKIP() << "cannot drop to an unprivileged user here";
  EXPECT_EQ(status, 0) << "1: wrong entries, 2: wrong counts, 3: wrong error kind, "
                          "4: error not right after the directory";
#endif
}

TEST(DirWalker, DeepTreeIsWalkedWithFewOpenDirectories) {
  TempDir dir;
  constexpr int depth = 100;
  std::vector<std::string> expected = {"."};
  std::string path = ".";
  for (int level = 0; level < depth; ++level) {
    path += "/d";
    expected.push_back(path);
    write_file(path + "/f", "x");
    expected.push_back(path + "/f");
  }

  const auto check = [&expected] {
    const Walked walked = walk(".");
    if (!walked.errors.empty()) return 1;
    const std::vector<std::string> order = paths(walked);
    if (std::set<std::string>(order.begin(), order.end()) !=
        std::set<std::string>(expected.begin(), expected.end())) {
      return 2;
    }
    if (order.size() != expected.size()) return 3;
    if (!is_depth_first(order)) return 4;
    return 0;
  };
#ifdef _WIN32  // a process's handles cannot be capped there; the walk itself is checked
  const int status = check();
#else
  const int status = in_child([&check] {
    // Only the standard streams stay open, and the limit leaves room for
    // exactly DirWalker::max_open more descriptors.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    const rlim_t limit = 3 + DirWalker::max_open;
    const rlimit lowered{limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return 77;
    return check();
  });
#endif
  if (status == 77) GTEST_SKIP() << "cannot lower the descriptor limit";
  EXPECT_EQ(status, 0) << "1: walk errors (too many open directories?), 2: wrong entries, "
                          "3: duplicates, 4: not depth first";
}

// Reads every file of the walk through open_file: path -> content.
struct WalkedFiles {
  std::map<std::string, std::string> contents;
  std::vector<std::string> order;  // every entry's path
  std::vector<DirError> errors;
  std::vector<std::string> failed;  // files that open_file or read_whole refused
};

WalkedFiles walk_and_read(const Path& root) {
  WalkedFiles result;
  DirWalker walker(root);
  while (auto next = walker.next()) {
    if (!*next) {
      result.errors.push_back(std::move(next->error()));
      continue;
    }
    const DirEntry& entry = **next;
    result.order.push_back(text(entry.path));
    if (entry.type != DirEntry::Type::File) continue;
    auto file = walker.open_file(entry);
    auto content = file ? file->read_whole() : std::unexpected(file.error());
    if (content) {
      result.contents[text(entry.path)] = *content;
    } else {
      result.failed.push_back(text(entry.path));
    }
  }
  return result;
}

TEST(DirWalker, FilesAreOpenedByTheirEntryAndKnownByIdentity) {
  TempDir dir;
  write_file("a/first.txt", "first");
  write_file("b/second.txt", "second");
  const WalkedFiles walked = walk_and_read(".");
  EXPECT_TRUE(walked.errors.empty());
  EXPECT_TRUE(walked.failed.empty());
  EXPECT_EQ(walked.contents, (std::map<std::string, std::string>{{"./a/first.txt", "first"},
                                                                 {"./b/second.txt", "second"}}));
#ifndef _WIN32  // hard links need a privilege under wine
  fs::create_hard_link("a/first.txt", "b/same.txt");
  std::map<std::string, FileId> ids;
  DirWalker walker(".");
  while (auto next = walker.next()) {
    ASSERT_TRUE(*next);
    if ((*next)->type != DirEntry::Type::File) continue;
    auto file = walker.open_file(**next);
    ASSERT_TRUE(file) << file.error().debug();
    ids.emplace(text((*next)->path), file->id());
  }
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids["./a/first.txt"], ids["./b/same.txt"]);
  EXPECT_NE(ids["./a/first.txt"], ids["./b/second.txt"]);
#endif
}

#ifndef _WIN32  // FIFOs, and links that need no privilege
TEST(DirWalker, FileSwappedAfterTheListingIsRefusedUnread) {
  struct Case {
    const char* name;
    void (*swap)();
    IoErrorKind kind;
  };
  const Case cases[] = {
      {"symbolic link", [] { fs::create_symlink("elsewhere.txt", "x.txt"); },
       IoErrorKind::FilesystemLoop},
      {"pipe", [] { ASSERT_EQ(::mkfifo("x.txt", 0644), 0); }, IoErrorKind::InvalidInput},
      {"directory", [] { fs::create_directory("x.txt"); }, IoErrorKind::IsADirectory},
      // What a device bound over the file looks like: read, it never ends.
      {"character device",
       [] {
         if (::mknod("x.txt", S_IFCHR | 0644, ::makedev(1, 5)) != 0) {
           GTEST_SKIP() << "cannot make a device node here";
         }
       },
       IoErrorKind::InvalidInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(false);
    write_file(dir.path() / "x.txt", "listed");
    write_file(dir.path() / "elsewhere.txt", "1001;3;2024;elsewhere");
    DirWalker walker(dir.path());
    bool swapped = false;
    while (auto next = walker.next()) {
      ASSERT_TRUE(*next);
      if ((*next)->name != "x.txt") continue;
      ASSERT_EQ((*next)->type, DirEntry::Type::File);
      fs::remove(dir.path() / "x.txt");
      const fs::path previous = fs::current_path();
      fs::current_path(dir.path());
      c.swap();
      fs::current_path(previous);
      if (testing::Test::IsSkipped()) return;
      const auto file = walker.open_file(**next);
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().kind(), c.kind) << file.error().debug();
      swapped = true;
    }
    EXPECT_TRUE(swapped);
  }
}

// Runs `check` in a child whose only descriptors are the standard streams,
// with room for `spare` more.
int with_spare_descriptors(rlim_t spare, const std::function<int()>& check) {
  return in_child([&] {
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    const rlimit lowered{3 + spare, 3 + spare};
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return 77;
    return check();
  });
}
#endif

TEST(DirWalker, EveryFileIsReadUnderAFewDescriptors) {
  // Each level holds files listed before and after its subdirectory, so that
  // levels closed on the way down must be opened again on the way back.
  TempDir dir;
  constexpr int depth = 25;
  std::map<std::string, std::string> expected;
  std::string path = ".";
  for (int level = 0; level < depth; ++level) {
    for (int file = 0; file < 4; ++file) {
      const std::string name = path + "/f" + std::to_string(file);
      write_file(name, name);
      expected[name] = name;
    }
    path += "/d";
    fs::create_directory(path);
    for (int file = 4; file < 8; ++file) {
      const std::string name = path.substr(0, path.size() - 2) + "/f" + std::to_string(file);
      write_file(name, name);
      expected[name] = name;
    }
  }
  const auto check = [&expected] {
    const WalkedFiles walked = walk_and_read(".");
    if (!walked.errors.empty()) return 1;
    if (!walked.failed.empty()) return 2;
    if (walked.contents != expected) return 3;
    if (!is_depth_first(walked.order)) return 4;
    return 0;
  };
#ifdef _WIN32
  const int status = check();
#else
  // Two listings and one input at a time at most.
  const int status = with_spare_descriptors(3, check);
#endif
  if (status == 77) GTEST_SKIP() << "cannot lower the descriptor limit";
  EXPECT_EQ(status, 0) << "1: walk errors, 2: files not opened, 3: wrong files, 4: not depth first";
}

#ifndef _WIN32  // a directory that is open cannot be moved on Windows
TEST(DirWalker, ClosedDirectoryMovedAwayIsAnErrorNotFollowed) {
  TempDir dir;
  TempDir outside(false);
  constexpr int files = 20;
  for (int file = 0; file < files; ++file) write_file("a/f" + std::to_string(file), "x");
  // Deeper than max_open: "a" is read ahead and closed on the way down.
  std::string deepest = "./a/b";
  for (int level = 0; level < DirWalker::max_open + 5; ++level) deepest += "/c";
  fs::create_directories(deepest);

  DirWalker walker(".");
  int files_before = 0;
  bool moved = false;
  std::vector<DirError> errors;
  while (auto next = walker.next()) {
    if (!*next) {
      errors.push_back(std::move(next->error()));
      continue;
    }
    const std::string path = text((*next)->path);
    if (path.starts_with("./a/f")) {
      EXPECT_FALSE(moved) << path << " handed out after its directory was moved away";
      ++files_before;
    }
    if (path == deepest) {
      fs::rename("a/b", outside.path() / "b");
      moved = true;
    }
  }
  ASSERT_TRUE(moved);
  if (files_before == files) {
    EXPECT_TRUE(errors.empty()) << "nothing of a was left to hand out";
  } else {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(text(errors[0].path), "./a");
    EXPECT_EQ(
        errors[0].error.debug(),
        R"(Error { kind: NotFound, message: "the directory was moved or replaced during the walk" })");
  }
}
#endif

}  // namespace
}  // namespace converter::platform
