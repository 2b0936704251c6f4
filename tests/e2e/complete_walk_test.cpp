// The walk reads the whole tree: no directory or file is skipped for a low
// descriptor limit or a path longer than the system takes, and a directory
// that cannot be listed (the root too) is named in a warning instead of
// being passed over in silence.
#include <gtest/gtest.h>

#ifndef _WIN32  // descriptor limits, *at calls and file modes are POSIX here

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/faults.hpp"
#include "support/files.hpp"
#include "support/log_lines.hpp"
#include "support/own_mounts.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

// A chain of `depth` nested folders below `root`, `folder(level)` each, with
// one export per level in a group of its own. Made with the *at calls, one
// level relative to the other, so that any depth works.
struct Chain {
  std::string (*folder)(int level);
  int depth;

  static std::string client(int level) { return std::to_string(10000 + level); }
  static std::string file(int level) { return "export_" + std::to_string(level) + ".txt"; }
  static std::string line(int level) { return client(level) + ";3;2024;Ebene"; }

  // Calls `visit(dir_fd, level)` in every folder, top down.
  template <class Visit>
  void each_level(const fs::path& root, bool create, Visit visit) const {
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    for (int level = 0; level < depth; ++level) {
      const std::string name = folder(level);
      if (create) {
        ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0);
      }
      const int below = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(dir);
      ASSERT_GE(below, 0);
      dir = below;
      visit(dir, level);
    }
    ::close(dir);
  }

  void make(const fs::path& root) const {
    each_level(root, true, [](int dir, int level) {
      const std::string bytes = line(level) + "\n";
      const int fd = ::openat(dir, file(level).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ::close(fd);
    });
  }

  // True when every export is still there with its bytes.
  bool unchanged(const fs::path& root) const {
    int intact = 0;
    each_level(root, false, [&intact](int dir, int level) {
      char buffer[256];
      const int fd = ::openat(dir, file(level).c_str(), O_RDONLY | O_CLOEXEC);
      const ssize_t n = fd < 0 ? -1 : ::read(fd, buffer, sizeof buffer);
      if (fd >= 0) ::close(fd);
      if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == line(level) + "\n") {
        ++intact;
      }
    });
    return intact == depth;
  }

  ExpectedLog log() const {
    ExpectedLog expected;
    expected.entries = static_cast<std::uint32_t>(depth);
    for (int level = 0; level < depth; ++level) {
      const std::string summary = "Zusammenfassung_" + client(level) + "_3_2024.txt";
      expected.files.push_back(read_block(file(level), 1));
      expected.groups.push_back(group_line(client(level), "3", "2024", 1));
      expected.written.push_back(written_block(summary, 1));
    }
    return expected;
  }

  std::map<std::string, std::string> summaries() const {
    std::map<std::string, std::string> files;
    for (int level = 0; level < depth; ++level) {
      files["Zusammenfassung_" + client(level) + "_3_2024.txt"] = line(level) + "\r\n";
    }
    return files;
  }
};

// The exports `exports` (path below the root, client) read whole: each one
// a group and a summary of its own.
struct Export {
  std::string path;
  std::string client;
  std::string line() const { return client + ";3;2024;Ebene"; }
  std::string summary() const { return "Zusammenfassung_" + client + "_3_2024.txt"; }
};

ExpectedLog read_whole(const std::vector<Export>& exports) {
  ExpectedLog expected;
  for (const Export& e : exports) {
    expected.files.push_back(read_block(fs::path(e.path).filename().string(), 1));
    expected.groups.push_back(group_line(e.client, "3", "2024", 1));
    expected.written.push_back(written_block(e.summary(), 1));
  }
  expected.entries = static_cast<std::uint32_t>(exports.size());
  return expected;
}

// One descriptor fewer than a whole walk needs.
constexpr int ONE_SHORT = 6;

const std::string TOO_MANY_OPEN_FILES =
    R"(Os { code: 24, kind: Uncategorized, message: "Too many open files" })";

// Runs the tool under each of `limits` on one folder, one sub-folder and a
// chain of 30, and checks each run: ended with status 0, and read whole, or
// one descriptor short of that each input and folder named in a warning and
// nothing written.
void check_trees_under_limits(std::initializer_list<int> limits) {
  struct Tree {
    std::string name;
    std::vector<Export> exports;  // none for the chain: it makes its own
    ExpectedLog one_short;
  };
  const Chain chain{[](int) { return std::string("d"); }, 30};
  const std::vector<Tree> trees = {
      {"one folder",
       {{"a.txt", "1001"}, {"b.txt", "1002"}},
       {.files = {unreadable_block("a.txt", TOO_MANY_OPEN_FILES),
                  unreadable_block("b.txt", TOO_MANY_OPEN_FILES)},
        .entries = 0,
        .groups = {},
        .written = {}}},
      {"one sub-folder",
       {{"top.txt", "1001"}, {"sub/inner.txt", "1002"}},
       {.files = {unreadable_block("top.txt", TOO_MANY_OPEN_FILES)},
        .entries = 0,
        .groups = {},
        .written = {},
        .skipped_directories = {skipped_directory_line("./sub", TOO_MANY_OPEN_FILES)}}},
      {"a chain of 30 folders",
       {},
       {.files = {},
        .entries = 0,
        .groups = {},
        .written = {},
        .skipped_directories = {skipped_directory_line("./d", TOO_MANY_OPEN_FILES)}}},
  };
  for (const Tree& tree : trees) {
    for (const int limit : limits) {
      SCOPED_TRACE(tree.name + ", --nofile=" + std::to_string(limit));
      TempDir dir;
      ExpectedLog read = read_whole(tree.exports);
      std::map<std::string, std::string> read_summaries;
      for (const Export& e : tree.exports) {
        write_file(dir.path() / e.path, e.line() + "\n");
        read_summaries[e.summary()] = e.line() + "\r\n";
      }
      if (tree.exports.empty()) {
        chain.make(dir.path());
        read = chain.log();
        read_summaries = chain.summaries();
      }
      const SageRun run = run_checked(dir.path(), faults::with_descriptor_limit(limit));
      EXPECT_EQ(run.result.exit_status, 0);
      EXPECT_EQ(run.result.err, "");
      EXPECT_EQ(canonical(run.log), (limit == ONE_SHORT ? tree.one_short : read).messages());
      if (limit == ONE_SHORT) read_summaries.clear();
      EXPECT_EQ(summaries(dir.path()), read_summaries);
    }
  }
}

// Seven descriptors read every tree whole: the standard streams, the start
// folder that the run's lock holds, log.txt, the listing the walk is in and
// one more, for the folder below it or an input; the walk keeps no more
// listings open than the limit allows, and 13 lets it keep up to its own
// bound of ten.
TEST(CompleteWalk, EveryTreeIsReadWholeFromSevenDescriptorsOn) {
  check_trees_under_limits({7, 13});
}

// Six leave no room beside the listing the walk is in: each input and
// folder that cannot be opened is named, and the walk never closes the
// listing it is about to open them from.
TEST(CompleteWalk, AtSixDescriptorsWhatCannotBeOpenedIsNamedAndTheRunEnds) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need a free descriptor (UBSan's vptr check opens "
                  "a pipe), and six leave none";
#endif
  check_trees_under_limits({ONE_SHORT});
}

// Folders moved or replaced while the walk is deep below them: a chain
// c1/c2/.../c15 with three exports per folder, and the change made while the
// run is held in c15. The walk keeps at most ten listings open, so the upper
// levels are closed by then and must be found again: a folder that was only
// moved is read where it is now, and only one that is really gone or
// replaced is reported, once, by its own path, and nothing more of it read.
constexpr int MOVED_DEPTH = 15;
constexpr int FILES_PER_LEVEL = 3;

fs::path moved_folder(int level) {  // below the root, "c1/c2/.../c<level>"
  fs::path path;
  for (int step = 1; step <= level; ++step) path /= "c" + std::to_string(step);
  return path;
}

const std::string REPLACED_ERROR =
    R"(Error { kind: NotFound, message: "the directory was moved or replaced during the walk" })";

struct FolderChange {
  std::string name;
  // What happens once the walk is in the deepest folder; `outside` is a
  // folder beside the tree, on the same file system.
  std::function<void(const fs::path& dir, const fs::path& outside)> change;
  // The level of the folder reported as replaced (0: none), and the level
  // that the walk comes back to first and opens again by names, from the
  // root down; files listed after the sub-folders of the levels between
  // them are lost with it.
  int replaced = 0;
  int reopened = 0;
};

// Makes the chain in `dir`, runs the tool with `c.change` made while it is
// held at its first open in c15, and checks the whole run.
void check_run_with_change(const fs::path& dir, const fs::path& outside, const FolderChange& c) {
  struct LevelExport {
    int level;
    std::string name;
    std::string client;
  };
  std::vector<LevelExport> exports = {{0, "top.txt", "3000"}};
  const auto add_export = [&](int level, int index) {
    const std::string name =
        "export_" + std::to_string(level) + "_" + std::to_string(index) + ".txt";
    const std::string client = std::to_string(3000 + level * 100 + index);
    write_file(dir / moved_folder(level) / name, client + ";3;2024;Ebene\n");
    exports.push_back({level, name, client});
  };
  write_file(dir / "top.txt", "3000;3;2024;oben\n");
  // Each folder first, then its files: the listing order is the system's.
  fs::create_directories(dir / moved_folder(MOVED_DEPTH));
  for (int level = 1; level <= MOVED_DEPTH; ++level) {
    for (int index = 1; index <= FILES_PER_LEVEL; ++index) add_export(level, index);
  }
  // The files of folder `level` listed after its sub-folder.
  const auto listed_after_subfolder = [&](int level) {
    const std::string subfolder = "c" + std::to_string(level + 1);
    std::set<std::string> after;
    bool past = false;
    for (const auto& entry : fs::directory_iterator(dir / moved_folder(level))) {
      const std::string name = entry.path().filename().string();
      if (past) after.insert(name);
      past = past || name == subfolder;
    }
    return after;
  };
  // Only a file listed after its sub-folder makes the walk open the reopened
  // level again; without one the change would never be seen.
  for (int index = FILES_PER_LEVEL + 1;
       c.replaced > 0 && listed_after_subfolder(c.reopened).empty(); ++index) {
    ASSERT_LE(index, 200) << "this file system lists c" << c.reopened + 1 << " after every file";
    add_export(c.reopened, index);
  }
  std::set<std::pair<int, std::string>> lost;
  for (int level = c.replaced; c.replaced > 0 && level <= c.reopened; ++level) {
    for (const std::string& name : listed_after_subfolder(level)) lost.insert({level, name});
  }

  ExpectedLog expected;
  std::map<std::string, std::string> expected_files;
  for (const LevelExport& e : exports) {
    if (lost.contains({e.level, e.name})) continue;
    const std::string line = e.client + (e.level == 0 ? ";3;2024;oben" : ";3;2024;Ebene");
    expected.files.push_back(read_block(e.name, 1));
    expected.groups.push_back(group_line(e.client, "3", "2024", 1));
    expected.written.push_back(written_block("Zusammenfassung_" + e.client + "_3_2024.txt", 1));
    expected_files["Zusammenfassung_" + e.client + "_3_2024.txt"] = line + "\r\n";
  }
  expected.entries = static_cast<std::uint32_t>(expected.files.size());
  if (c.replaced > 0) {
    const std::string path = "./" + moved_folder(c.replaced).generic_string();
    expected.skipped_directories.push_back(skipped_directory_line(path, REPLACED_ERROR));
  }

  RunResult result;
  {
    faults::HeldBeforeCall held("openat", "export_15_1.txt", [&] { c.change(dir, outside); });
    result = run_sage(dir, held.prefix());
    ASSERT_TRUE(held.action_ran()) << "the run was never held in the deepest folder";
  }
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, read_file(dir / "log.txt"));
  EXPECT_EQ(canonical(messages(result.out)), expected.messages());
  EXPECT_EQ(summaries(dir), expected_files);
  if (c.replaced == 0) {
    EXPECT_EQ(expected.files.size(), 46u);
  }
}

TEST(CompleteWalk, FoldersMovedDuringTheWalkAreReadWhereTheyAreNow) {
  if (!faults::strace_can_inject()) {
    GTEST_SKIP() << "strace is missing or may not trace here; it holds the walk in the deepest "
                    "folder";
  }
  const std::vector<FolderChange> cases = {
      {"c6 and all below it moved out of the tree",
       [](const fs::path& dir, const fs::path& outside) {
         fs::rename(dir / "c1/c2/c3/c4/c5/c6", outside / "c6");
       }},
      // The old c3 still exists, so the new one is another file.
      {"c4 moved out, then c3 moved away and an empty one made in its place",
       [](const fs::path& dir, const fs::path& outside) {
         fs::rename(dir / "c1/c2/c3/c4", outside / "c4");
         fs::rename(dir / "c1/c2/c3", outside / "old_c3");
         fs::create_directory(dir / "c1/c2/c3");
       },
       3, 3},
      // Here the new c3 may get the number of the old one, just freed (made
      // certain on a file system of the test's own, below).
      {"c4 moved out, then c3 removed and an empty one made in its place",
       [](const fs::path& dir, const fs::path& outside) {
         fs::rename(dir / "c1/c2/c3/c4", outside / "c4");
         fs::remove_all(dir / "c1/c2/c3");
         fs::create_directory(dir / "c1/c2/c3");
       },
       3, 3},
      // The walk comes back to c5 first (c6, its way up, is gone) and finds
      // c3 replaced on its way down from the root: c3 is named, neither c5,
      // which it was opening, nor c2 above it.
      {"c6 moved out, then c3 moved away and an empty one made in its place",
       [](const fs::path& dir, const fs::path& outside) {
         fs::rename(dir / "c1/c2/c3/c4/c5/c6", outside / "c6");
         fs::rename(dir / "c1/c2/c3", outside / "old_c3");
         fs::create_directory(dir / "c1/c2/c3");
       },
       3, 5},
  };
  for (const FolderChange& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir outside(TempDir::CurrentDir::Keep);
    check_run_with_change(dir.path(), outside.path(), c);
  }
}

// A folder removed and made anew takes the old one's inode number (ext4
// hands a freed number out again at once): only its birth time tells the
// two apart. On a file system of the test's own nothing else can take the
// number in between, so the reuse is certain, and checked before the walk
// goes on.
TEST(CompleteWalk, FolderReplacedByOneWithTheSameInodeNumberIsReported) {
  if (!faults::strace_can_inject()) {
    GTEST_SKIP() << "strace is missing or may not trace here; it holds the walk in the deepest "
                    "folder";
  }
  std::string why;
  const auto ext4 = own_mounts::OwnExt4::make(why);
  if (!ext4) GTEST_SKIP() << why;
  const fs::path tree = ext4->root() / "tree";
  const fs::path beside = ext4->root() / "outside";
  fs::create_directory(tree);
  fs::create_directory(beside);
  const auto inode = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
  };
  const FolderChange c{"c4 moved out, then c3 removed and a new one made in its place",
                       [&](const fs::path& dir, const fs::path& outside) {
                         const fs::path c3 = dir / "c1/c2/c3";
                         const ino_t old_number = inode(c3);
                         fs::rename(c3 / "c4", outside / "c4");
                         fs::remove_all(c3);
                         fs::create_directory(c3);
                         EXPECT_EQ(inode(c3), old_number) << "the new c3 got another number";
                       },
                       3, 3};
  check_run_with_change(tree, beside, c);
}

TEST(CompleteWalk, TreeDeeperThanThePathLimitIsReadWhole) {
  // 2,000 names of 10 bytes: paths of 22,000 bytes, five times PATH_MAX.
  const Chain chain{[](int level) {
                      std::string name = "level_" + std::to_string(level);
                      name.insert(6, 4 - std::to_string(level).size(), '0');
                      return name;
                    },
                    2000};
  ASSERT_EQ(chain.folder(123), "level_0123");
  TempDir dir;
  // std::filesystem cannot remove what it cannot name; rm works relative.
  struct RemoveChain {
    const fs::path& dir;
    ~RemoveChain() { test_support::run({"rm", "-rf", "level_0000"}, dir); }
  } remove_chain{dir.path()};
  chain.make(dir.path());
  // Run unchecked: the checks' snapshot of the inputs cannot name them.
  const RunResult result = run_sage(dir.path());
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out == read_file(dir.path() / "log.txt")) << "stdout and log.txt differ";
  EXPECT_TRUE(canonical(messages(result.out)) == chain.log().messages()) << "the log differs";
  EXPECT_TRUE(summaries(dir.path()) == chain.summaries()) << "the summaries differ";
  EXPECT_TRUE(chain.unchanged(dir.path()));
}

TEST_F(Unprivileged, FoldersThatCannotBeListedAreNamedInAWarning) {
  write_file(root() / "open.txt", "1001;3;2024;open\n");
  write_file(root() / "sub/private/hidden.txt", "1001;3;2024;hidden\n");
  write_file(root() / "sub/seen.txt", "1001;3;2024;seen\n");
  // May be entered and its files opened by name, but not listed.
  write_file(root() / "listless/unseen.txt", "1001;3;2024;unseen\n");
  const fs::perms enter_only = fs::perms::owner_write | fs::perms::owner_exec;
  const SageRun run = run_as_nobody({{"sub/private", fs::perms::none}, {"listless", enter_only}});
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  const ExpectedLog expected{
      .files = {read_block("open.txt", 1), read_block("seen.txt", 1)},
      .entries = 2,
      .groups = {group_line("1001", "3", "2024", 2)},
      .written = {written_block("Zusammenfassung_1001_3_2024.txt", 2)},
      .skipped_directories = {skipped_directory_line("./sub/private", PERMISSION_DENIED),
                              skipped_directory_line("./listless", PERMISSION_DENIED)}};
  EXPECT_EQ(canonical(run.log), expected.messages());
  EXPECT_EQ(summaries(root()).size(), 1u);
}

TEST_F(Unprivileged, RootThatCannotBeListedIsNamedInAWarning) {
  write_file(root() / "export.txt", "1001;3;2024;a\n");
  // The run may still create log.txt and summaries there.
  const SageRun run = run_as_nobody({{".", fs::perms::owner_write | fs::perms::owner_exec}});
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  const std::vector<std::string> expected = {
      std::string(STARTUP_LINE),
      "#### Reading files:",
      skipped_directory_line(".", PERMISSION_DENIED),
      "Reading files finished; read a total of 0 files",
      "#### Statistics:",
      "Found a total of 0 entries",
      "Found a total of 0 groups",
      "#### Writing files:",
      "    No files written, no entries found",
  };
  EXPECT_EQ(run.log, expected);
  EXPECT_EQ(summary_files(root()), std::vector<std::string>{});
}

// A listing that fails: at its start, while the walk reads it, or when it is
// read ahead to make room for a deep chain below it (the walk meets the end
// of the listing of "big" only there: it goes down the chain before). The
// folder is named once, after what it gave; the rest of the tree is read.
TEST(CompleteWalk, ListingThatBreaksOffIsNamedOnceAndWhatItGaveIsRead) {
  const Chain chain{[](int) { return std::string("d"); }, 14};  // deeper than ten open listings
  struct Case {
    const char* name;
    faults::ListingBreak breaks;
    bool big_is_read;
  };
  const Case cases[] = {
      {"the first read of the listing fails", faults::ListingBreak::at_start, false},
      {"the read ahead of the listing fails", faults::ListingBreak::at_end, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.path() / "top.txt", "2001;3;2024;oben\n");
    write_file(dir.path() / "big/beside.txt", "2002;3;2024;daneben\n");
    chain.make(dir.path() / "big");
    const SageRun run =
        run_checked(dir.path(), faults::listing_breaks_off(dir.path() / "big", c.breaks));
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.err, "");
    ExpectedLog expected = c.big_is_read ? chain.log() : ExpectedLog{};
    const auto add = [&expected](const char* file, const char* client) {
      expected.files.push_back(read_block(file, 1));
      expected.groups.push_back(group_line(client, "3", "2024", 1));
      expected.written.push_back(
          written_block("Zusammenfassung_" + std::string(client) + "_3_2024.txt", 1));
      ++expected.entries;
    };
    add("top.txt", "2001");
    if (c.big_is_read) add("beside.txt", "2002");
    expected.skipped_directories = {skipped_directory_line(
        "./big", R"(Os { code: 5, kind: Uncategorized, message: "Input/output error" })")};
    EXPECT_EQ(canonical(run.log), expected.messages());
  }
}

// A listing that broke off while it was read ahead (for the deep chain below
// it), and a folder that was then replaced before the walk came back to it:
// it is named once, as replaced, and nothing more of it is read, neither
// what its listing gave after the chain nor the failure of that listing.
TEST(CompleteWalk, ListingThatBrokeOffAndWasThenReplacedIsNamedOnce) {
  const Chain chain{[](int) { return std::string("d"); }, 14};  // deeper than ten open listings
  TempDir dir;
  TempDir outside(TempDir::CurrentDir::Keep);
  const fs::path big = dir.path() / "big";
  write_file(dir.path() / "top.txt", "2001;3;2024;oben\n");
  fs::create_directory(big);
  chain.make(big);
  // Only an entry listed after the chain makes the walk open "big" again,
  // and find it replaced; notes are never read, wherever they are listed.
  // The listing order follows the names: the chain's top folder is renamed
  // until a note comes after it (the log does not show folder names).
  for (int note = 0; note < 8; ++note) {
    write_file(big / ("note_" + std::to_string(note) + ".md"), "notiz\n");
  }
  std::string top = "d";
  const auto listed_after_chain = [&big, &top] {
    bool past = false;
    for (const auto& entry : fs::directory_iterator(big)) {
      if (past) return true;
      past = entry.path().filename() == top;
    }
    return false;
  };
  for (int name = 0; !listed_after_chain(); ++name) {
    ASSERT_LE(name, 100) << "this file system lists the chain after every note";
    const std::string renamed = "chain_" + std::to_string(name);
    fs::rename(big / top, big / renamed);
    top = renamed;
  }

  // Made when the listing of big breaks off at its end, which the walk
  // meets in the read ahead (it goes down the chain before), and before the
  // walk sees the failure.
  const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
  const std::string replace_big = "mv " + quoted(big / top) + " " + quoted(outside.path() / top) +
                                  " && mv " + quoted(big) + " " +
                                  quoted(outside.path() / "old_big") + " && mkdir " + quoted(big);
  const RunResult result = run_sage(
      dir.path(), faults::listing_breaks_off(big, faults::ListingBreak::at_end, replace_big));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, read_file(dir.path() / "log.txt"));
  ExpectedLog expected = chain.log();
  expected.files.push_back(read_block("top.txt", 1));
  expected.groups.push_back(group_line("2001", "3", "2024", 1));
  expected.written.push_back(written_block("Zusammenfassung_2001_3_2024.txt", 1));
  ++expected.entries;
  expected.skipped_directories = {skipped_directory_line("./big", REPLACED_ERROR)};
  EXPECT_EQ(canonical(messages(result.out)), expected.messages());
}

// A listing read ahead to make room for a deep chain below it hands out what
// it saved in the order the system listed it, as an open listing would: the
// inputs listed after the chain are read in that order.
TEST(CompleteWalk, AListingReadAheadKeepsTheSystemsOrder) {
  const Chain chain{[](int) { return std::string("d"); }, 14};  // deeper than ten open listings
  TempDir dir;
  const fs::path big = dir.path() / "big";
  fs::create_directory(big);
  chain.make(big);
  for (int input = 0; input < 8; ++input) {
    write_file(big / ("beside_" + std::to_string(input) + ".txt"),
               std::to_string(3000 + input) + ";3;2024;daneben\n");
  }
  // The order in which the system lists big, and the inputs it lists after
  // the chain; the chain's top folder is renamed until two of them are.
  std::string top = "d";
  const auto listed_after_chain = [&big, &top] {
    std::vector<std::string> after;
    bool past = false;
    for (const auto& entry : fs::directory_iterator(big)) {
      const std::string name = entry.path().filename().string();
      if (past) after.push_back(name);
      past = past || name == top;
    }
    return after;
  };
  for (int name = 0; listed_after_chain().size() < 2; ++name) {
    ASSERT_LE(name, 100) << "this file system lists the chain after all but one input";
    const std::string renamed = "chain_" + std::to_string(name);
    fs::rename(big / top, big / renamed);
    top = renamed;
  }
  std::vector<std::string> expected;
  for (const std::string& name : listed_after_chain()) {
    expected.push_back(read_block(name, 1).front());
  }

  const SageRun run = run_checked(dir.path());
  EXPECT_EQ(run.result.exit_status, 0);
  std::vector<std::string> read;
  bool past_chain = false;
  for (const std::string& message : run.log) {
    past_chain = past_chain || message == read_block(Chain::file(0), 1).front();
    if (past_chain && message.starts_with(read_block("beside_", 1).front())) {
      read.push_back(message);
    }
  }
  EXPECT_EQ(read, expected);
}

}  // namespace
}  // namespace test_support::e2e

#endif  // _WIN32
