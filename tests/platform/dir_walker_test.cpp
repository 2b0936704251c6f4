// The directory walk: each directory right before its contents,
// links reported but not followed, unlistable directories reported, a
// bounded number of open directories however deep the tree, and files opened
// only as what the listing showed.
#include <gtest/gtest.h>
#ifndef _WIN32  // child processes, users and descriptor limits are POSIX-only here
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace converter::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::UNPRIVILEGED_ID;
using test_support::write_file;

// The path with "/" between its components, as on POSIX ("./a/b" for the
// walk's ".\\a\\b" on Windows).
std::string text(const Path& path) {
  return path.generic_string();
}

// The path of `entry`, formed from the names the walk kept.
Path path_of(const NameTree& names, const DirEntry& entry) {
  return names.path_of(entry.folder) / entry.native;
}

struct Walked {
  std::vector<DirEntry> entries;
  std::vector<std::string> paths;  // of each entry, from the walk's names
  std::vector<DirError> errors;
  std::vector<int> error_positions;  // number of entries delivered before each error
};

Walked walk(const Path& root) {
  Walked result;
  NameTree names;
  DirWalker walker(root, names);
  while (auto next = walker.next()) {
    if (*next) {
      result.paths.push_back(text(path_of(names, (*next)->listed())));
      result.entries.push_back(std::move(**next).listed());
    } else {
      result.errors.push_back(std::move(next->error()));
      result.error_positions.push_back(static_cast<int>(result.entries.size()));
    }
  }
  return result;
}

std::vector<std::string> paths(const Walked& walked) {
  return walked.paths;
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

// The start of a check's report when the check cannot be made here; the
// reason follows.
constexpr std::string_view CANNOT_CHECK = "cannot check here: ";

// Checks the report of a check that returns what failed: empty when nothing
// did. Skips when the check could not be made.
#define EXPECT_CHECK_PASSED(report)                             \
  do {                                                          \
    const std::string check_report = (report);                  \
    if (check_report.starts_with(CANNOT_CHECK)) {               \
      GTEST_SKIP() << check_report.substr(CANNOT_CHECK.size()); \
    }                                                           \
    EXPECT_EQ(check_report, "");                                \
  } while (false)

#ifndef _WIN32  // no fork on Windows
// The descriptor on which a check run by in_child reports.
constexpr int REPORT_DESCRIPTOR = 3;

// Runs `check` in a child process and returns its report: what failed
// (empty when nothing did, CANNOT_CHECK and why when it could not run), and
// how the child ended when it did not end normally. The child never returns
// into the test framework, and it dies with the test process.
std::string in_child(const std::function<std::string()>& check) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return "no pipe for the child's report";
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
#endif
    ::close(report[0]);
    if (report[1] != REPORT_DESCRIPTOR) {
      ::dup2(report[1], REPORT_DESCRIPTOR);
      ::close(report[1]);
    }
    const std::string found = check();
    for (std::size_t done = 0; done < found.size();) {
      const ssize_t n = ::write(REPORT_DESCRIPTOR, found.data() + done, found.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  std::string found;
  char buffer[4096];
  while (pid > 0) {
    const ssize_t n = ::read(report[0], buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
    if (n > 0) found.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return "the child could not be run";
  if (WIFSIGNALED(status)) {
    return found + " (the child was killed by signal " + std::to_string(WTERMSIG(status)) + ")";
  }
  if (WEXITSTATUS(status) != 0) {
    return found + " (the child ended with status " + std::to_string(WEXITSTATUS(status)) + ")";
  }
  return found;
}
#endif

TEST(DirWalker, DepthFirstWithLinksNotFollowed) {
  TempDir dir;
  write_file("a/f1", "x");
  write_file("a/b/f2", "x");
  write_file("a/b/c/f3", "x");
  write_file("d/f4", "x");
  write_file("top", "x");
  std::set<std::string> expected = {"./a",        "./a/f1", "./a/b",  "./a/b/f2", "./a/b/c",
                                    "./a/b/c/f3", "./d",    "./d/f4", "./top"};
#ifndef _WIN32  // Windows has no FIFOs, and links need a privilege (wine makes none)
  fs::create_directory_symlink("a", "link_to_dir");
  fs::create_symlink("top", "link_to_file");
  ASSERT_EQ(::mkfifo("fifo", 0644), 0);
  expected.insert({"./link_to_dir", "./link_to_file", "./fifo"});
#endif

  const Walked walked = walk(".");
  EXPECT_TRUE(walked.errors.empty());
  const std::vector<std::string> order = paths(walked);
  EXPECT_TRUE(is_depth_first(order)) << testing::PrintToString(order);
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()), expected);
  EXPECT_EQ(order.size(), expected.size());

  using Type = DirEntry::Type;
  const std::map<std::string, Type> types = {
      {"./a", Type::Directory},      {"./a/b/f2", Type::File},       {"./top", Type::File},
      {"./link_to_dir", Type::Link}, {"./link_to_file", Type::Link}, {"./fifo", Type::Other},
  };
  for (std::size_t i = 0; i < walked.entries.size(); ++i) {
    const DirEntry& entry = walked.entries[i];
    SCOPED_TRACE(walked.paths[i]);
    EXPECT_EQ(entry.name, text(entry.native));
    EXPECT_EQ(walked.paths[i].substr(walked.paths[i].rfind('/') + 1), entry.name);
    if (const auto found = types.find(walked.paths[i]); found != types.end()) {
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
  const std::string report = in_child([]() -> std::string {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 ||
                             ::setresgid(UNPRIVILEGED_ID, UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0 ||
                             ::setresuid(UNPRIVILEGED_ID, UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0)) {
      return std::string(CANNOT_CHECK) + "cannot drop to an unprivileged user";
    }
    if (::geteuid() == 0) return std::string(CANNOT_CHECK) + "still root after dropping";
    const Walked walked = walk(".");
    const std::vector<std::string> order = paths(walked);
    if (std::set<std::string>(order.begin(), order.end()) !=
            std::set<std::string>{"./locked", "./open", "./open/f", "./z"} ||
        order.size() != 4) {
      return "wrong entries: " + testing::PrintToString(order);
    }
    if (walked.errors.size() != 1) {
      return "not one error but " + std::to_string(walked.errors.size());
    }
    const DirError& error = walked.errors[0];
    if (error.error.kind() != IoErrorKind::PermissionDenied) {
      return "wrong error: " + error.error.debug();
    }
    if (text(error.path) != "./locked") return "the error names " + text(error.path);
    // The error comes right after the directory it belongs to.
    const int at = walked.error_positions[0];
    if (at < 1 || order[static_cast<std::size_t>(at - 1)] != "./locked") {
      return "the error comes after " + std::to_string(at) + " entries, not right after ./locked";
    }
    return "";
  });
  ::chmod("locked", 0755);
  EXPECT_CHECK_PASSED(report);
#endif
}

#ifdef __linux__
// The descriptors this process has open, from /proc/self/fd (its own listing
// not counted).
int open_descriptors() {
  int count = -1;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}
#endif

TEST(DirWalker, DeepTreeIsWalkedWithAtMostMaxOpenListingsOpen) {
  TempDir dir;
  constexpr int depth = 100;
  std::vector<std::string> expected;
  std::string path = ".";
  for (int level = 0; level < depth; ++level) {
    path += "/d";
    expected.push_back(path);
    write_file(path + "/f", "x");
    expected.push_back(path + "/f");
  }
#ifdef __linux__
  // Not only what a descriptor limit would force: the walk itself keeps no
  // more than MAX_OPEN_LISTINGS listings open, whatever room the process has.
  const int before = open_descriptors();
  int most = 0;
  Walked walked;
  NameTree names;
  DirWalker walker(".", names);
  while (auto next = walker.next()) {
    most = std::max(most, open_descriptors() - before);
    ASSERT_TRUE(*next) << next->error().error.debug();
    walked.paths.push_back(text(path_of(names, (*next)->listed())));
  }
  EXPECT_LE(most, static_cast<int>(DirWalker::MAX_OPEN_LISTINGS));
  EXPECT_GE(most, static_cast<int>(DirWalker::MAX_OPEN_LISTINGS) - 1) << "the walk opens too few";
#else
  const Walked walked = walk(".");
  EXPECT_TRUE(walked.errors.empty());
#endif
  const std::vector<std::string> order = paths(walked);
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()),
            std::set<std::string>(expected.begin(), expected.end()));
  EXPECT_EQ(order.size(), expected.size());
  EXPECT_TRUE(is_depth_first(order));
}

// Reads every file of the walk as its entry opens it: path -> content.
struct WalkedFiles {
  std::map<std::string, std::string> contents;
  std::vector<std::string> order;  // every entry's path
  std::vector<DirError> errors;
  std::vector<std::string> failed;  // files that open or read_whole refused
};

WalkedFiles walk_and_read(const Path& root) {
  WalkedFiles result;
  NameTree names;
  DirWalker walker(root, names);
  while (auto next = walker.next()) {
    if (!*next) {
      result.errors.push_back(std::move(next->error()));
      continue;
    }
    const DirEntry& entry = (*next)->listed();
    const std::string path = text(path_of(names, entry));
    result.order.push_back(path);
    if (entry.type != DirEntry::Type::File) continue;
    auto file = (*next)->open();
    auto content = file ? file->read_whole() : std::unexpected(file.error());
    if (content) {
      result.contents[path] = *content;
    } else {
      result.failed.push_back(path);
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
  NameTree names;
  DirWalker walker(".", names);
  while (auto next = walker.next()) {
    ASSERT_TRUE(*next);
    if ((*next)->listed().type != DirEntry::Type::File) continue;
    auto file = (*next)->open();
    ASSERT_TRUE(file) << file.error().debug();
    ids.emplace(text(path_of(names, (*next)->listed())), file->id());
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
    TempDir dir(TempDir::CurrentDir::Keep);
    write_file(dir.path() / "x.txt", "listed");
    write_file(dir.path() / "elsewhere.txt", "1001;3;2024;elsewhere");
    NameTree names;
    DirWalker walker(dir.path(), names);
    bool swapped = false;
    while (auto next = walker.next()) {
      ASSERT_TRUE(*next);
      if ((*next)->listed().name != "x.txt") continue;
      ASSERT_EQ((*next)->listed().type, DirEntry::Type::File);
      fs::remove(dir.path() / "x.txt");
      const fs::path previous = fs::current_path();
      fs::current_path(dir.path());
      c.swap();
      fs::current_path(previous);
      if (testing::Test::IsSkipped()) return;
      const auto file = (*next)->open();
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().kind(), c.kind) << file.error().debug();
      swapped = true;
    }
    EXPECT_TRUE(swapped);
  }
}

// Runs `check` in a child whose only descriptors are the standard streams
// and its report's, with room for `spare` more.
std::string with_spare_descriptors(rlim_t spare, const std::function<std::string()>& check) {
  return in_child([&]() -> std::string {
#ifdef __linux__
    ::close_range(REPORT_DESCRIPTOR + 1, ~0U, 0);
#else
    for (int fd = REPORT_DESCRIPTOR + 1; fd < 1024; ++fd) ::close(fd);
#endif
    const rlimit lowered{REPORT_DESCRIPTOR + 1 + spare, REPORT_DESCRIPTOR + 1 + spare};
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
      return std::string(CANNOT_CHECK) + "cannot lower the descriptor limit";
    }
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
  const auto check = [&expected]() -> std::string {
    const WalkedFiles walked = walk_and_read(".");
    if (!walked.errors.empty()) {
      return "walk error at " + text(walked.errors[0].path) + ": " + walked.errors[0].error.debug();
    }
    if (!walked.failed.empty()) return "files not read: " + testing::PrintToString(walked.failed);
    if (walked.contents != expected) {
      return "wrong files: " + testing::PrintToString(walked.contents);
    }
    if (!is_depth_first(walked.order)) {
      return "not depth first: " + testing::PrintToString(walked.order);
    }
    return "";
  };
#ifdef _WIN32
  EXPECT_CHECK_PASSED(check());
#else
  // Two listings and one input at a time at most.
  EXPECT_CHECK_PASSED(with_spare_descriptors(3, check));
#endif
}

#ifndef _WIN32  // a directory that is open cannot be moved on Windows
// "a" holds files and two chains deeper than MAX_OPEN_LISTINGS, so that whichever
// chain the walk enters first, "a" is read ahead and closed by its deepest
// point, with the other chain still to hand out: the same in any listing
// order. There the test changes the tree.
struct MovedTree {
  static constexpr int FILES = 6;
  TempDir dir;
  TempDir outside{TempDir::CurrentDir::Keep};
  std::size_t changed_at = 0;  // entries handed out before the change

  MovedTree() {
    for (int file = 0; file < FILES; ++file) write_file("a/f" + std::to_string(file), "x");
    for (const char* chain : {"a/b1", "a/b2"}) fs::create_directories(deepest(chain));
  }
  static std::string deepest(const std::string& chain) {
    std::string path = "./" + chain;
    for (std::size_t level = 0; level < DirWalker::MAX_OPEN_LISTINGS + 2; ++level) path += "/c";
    return path;
  }

  // Walks, calling `change` with the chain ("a/b1" or "a/b2") at whose
  // deepest point the walk arrives first; each entry's path as formed then.
  std::vector<std::string> walk(const std::function<void(const std::string&)>& change,
                                std::vector<DirError>& errors) {
    std::vector<std::string> order;
    NameTree names;
    DirWalker walker(".", names);
    bool changed = false;
    while (auto next = walker.next()) {
      if (!*next) {
        errors.push_back(std::move(next->error()));
        continue;
      }
      order.push_back(text(path_of(names, (*next)->listed())));
      for (const char* chain : {"a/b1", "a/b2"}) {
        if (!changed && order.back() == deepest(chain)) {
          change(chain);
          changed = true;
          changed_at = order.size();
        }
      }
    }
    EXPECT_TRUE(changed);
    return order;
  }
};

TEST(DirWalker, ClosedDirectoryWhoseChildWasMovedAwayIsOpenedAgainByItsName) {
  MovedTree tree;
  std::string moved;
  std::vector<DirError> errors;
  const std::vector<std::string> order = tree.walk(
      [&](const std::string& chain) {
        moved = chain == "a/b1" ? "b1" : "b2";
        fs::rename("a/" + moved, tree.outside.path() / moved);
      },
      errors);
  EXPECT_TRUE(errors.empty()) << errors[0].error.debug();
  const std::string other = moved == "b1" ? "./a/b2" : "./a/b1";
  const std::set<std::string> seen(order.begin(), order.end());
  EXPECT_TRUE(seen.contains(MovedTree::deepest(other.substr(2)))) << "the other chain was dropped";
  for (int file = 0; file < MovedTree::FILES; ++file) {
    EXPECT_TRUE(seen.contains("./a/f" + std::to_string(file))) << file;
  }
}

TEST(DirWalker, ClosedDirectoryRenamedInPlaceIsReadOnThroughItsChild) {
  MovedTree tree;
  std::vector<DirError> errors;
  // Renamed, "a" is no longer reached by its name, only from below.
  const std::vector<std::string> order =
      tree.walk([](const std::string&) { fs::rename("a", "renamed"); }, errors);
  EXPECT_TRUE(errors.empty()) << errors[0].error.debug();
  const std::set<std::string> seen(order.begin(), order.end());
  for (const char* chain : {"a/b1", "a/b2"}) {
    EXPECT_TRUE(seen.contains(MovedTree::deepest(chain))) << chain;
  }
  for (int file = 0; file < MovedTree::FILES; ++file) {
    EXPECT_TRUE(seen.contains("./a/f" + std::to_string(file))) << file;
  }
}

TEST(DirWalker, ClosedDirectoryReplacedDuringTheWalkIsReportedByItsPathAndNotFollowed) {
  MovedTree tree;
  std::vector<DirError> errors;
  const std::vector<std::string> order = tree.walk(
      [&](const std::string& chain) {
        // The chain is moved first, so that "a" cannot be reached from it.
        fs::rename(chain, tree.outside.path() / "chain");
        fs::rename("a", tree.outside.path() / "a");
        write_file("a/f0", "a stranger in the old one's place");
      },
      errors);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(text(errors[0].path), "./a");
  EXPECT_EQ(
      errors[0].error.debug(),
      R"(Error { kind: NotFound, message: "the directory was moved or replaced during the walk" })");
  // After the change only the chain the walk was in goes on (it is open);
  // nothing else of "a": neither the other chain nor a file of either "a".
  const std::string in_chain = order[tree.changed_at - 1].substr(0, 7);  // "./a/b1/"
  for (std::size_t i = tree.changed_at; i < order.size(); ++i) {
    EXPECT_FALSE(order[i].starts_with("./a/") && !order[i].starts_with(in_chain)) << order[i];
  }
}
#endif

}  // namespace
}  // namespace converter::platform
