// The walk reads the whole tree: no directory or file is skipped for a low
// descriptor limit or a path longer than the system takes, and a directory
// that cannot be listed (the root too) is named in a warning instead of
// being passed over in silence.
#include <gtest/gtest.h>

#ifndef _WIN32  // descriptor limits, *at calls and file modes are POSIX here

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/faults.hpp"
#include "support/files.hpp"
#include "support/log_lines.hpp"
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

TEST(CompleteWalk, ChainDeeperThanTheDescriptorLimitIsReadWhole) {
  const Chain chain{[](int) { return std::string("d"); }, 30};
  // 7: the standard streams, the folder the run's lock holds, log.txt, the
  // listing the walk is in and one more, for the folder below it or an
  // input; the walk keeps no more open than the limit allows. 13 lets it
  // keep up to its own bound of ten.
  for (const int limit : {7, 13}) {
    SCOPED_TRACE("--nofile=" + std::to_string(limit));
    TempDir dir;
    chain.make(dir.path());
    const SageRun run = run_checked(dir.path(), faults::with_descriptor_limit(limit));
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(canonical(run.log), chain.log().messages());
    EXPECT_EQ(summaries(dir.path()), chain.summaries());
    EXPECT_TRUE(chain.unchanged(dir.path()));
  }
}

// Folders moved or replaced while the walk is deep below them. The walk
// keeps at most ten listings open, so the upper levels of a chain of 15 are
// closed by then and must be found again: a folder that was only moved is
// read where it is now, and only one that is really gone or replaced is
// reported, once, by its own path.
TEST(CompleteWalk, FoldersMovedDuringTheWalkAreReadWhereTheyAreNow) {
  if (!faults::strace_can_inject()) {
    GTEST_SKIP()
        << "strace is missing or may not trace here; it holds the walk in the deepest folder";
  }
  constexpr int DEPTH = 15;
  constexpr int FILES_PER_LEVEL = 3;
  const auto folder = [](int level) {  // below the root, "c1/c2/.../c<level>"
    fs::path path;
    for (int step = 1; step <= level; ++step) path /= "c" + std::to_string(step);
    return path;
  };
  struct Export {
    int level;
    std::string name;
    std::string client;
  };
  const std::string replaced_error =
      R"(Error { kind: NotFound, message: "the directory was moved or replaced during the walk" })";
  struct Case {
    std::string name;
    // What happens once the deepest folder is listed; `outside` is a folder
    // beside the tree.
    void (*change)(const fs::path& dir, const fs::path& outside);
    bool c3_replaced;
  };
  const std::vector<Case> cases = {
      {"c6 and all below it moved out of the tree",
       [](const fs::path& dir, const fs::path& outside) {
         fs::rename(dir / "c1/c2/c3/c4/c5/c6", outside / "c6");
       },
       false},
      // The old c3 still exists, so the new one is another file.
      {"c4 moved out, then c3 moved away and an empty one made in its place",
       [](const fs::path& dir, const fs::path& outside) {
         fs::rename(dir / "c1/c2/c3/c4", outside / "c4");
         fs::rename(dir / "c1/c2/c3", outside / "old_c3");
         fs::create_directory(dir / "c1/c2/c3");
       },
       true},
      // Here the new c3 may get the number of the old one, just freed.
      {"c4 moved out, then c3 removed and an empty one made in its place",
       [](const fs::path& dir, const fs::path& outside) {
         fs::rename(dir / "c1/c2/c3/c4", outside / "c4");
         fs::remove_all(dir / "c1/c2/c3");
         fs::create_directory(dir / "c1/c2/c3");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir outside(TempDir::CurrentDir::Keep);
    std::vector<Export> exports = {{0, "top.txt", "3000"}};
    const auto add_export = [&](int level, int index) {
      const std::string name =
          "export_" + std::to_string(level) + "_" + std::to_string(index) + ".txt";
      const std::string client = std::to_string(3000 + level * 100 + index);
      write_file(dir.path() / folder(level) / name, client + ";3;2024;Ebene\n");
      exports.push_back({level, name, client});
    };
    write_file(dir.path() / "top.txt", "3000;3;2024;oben\n");
    // Each folder first, then its files: the listing order is the system's.
    fs::create_directories(dir.path() / folder(DEPTH));
    for (int level = 1; level <= DEPTH; ++level) {
      for (int index = 1; index <= FILES_PER_LEVEL; ++index) add_export(level, index);
    }
    // c3's files listed after c4 are left when c3 is replaced: make sure
    // there is one, or the loss would never be seen.
    const auto listed_after_c4 = [&] {
      std::set<std::string> after;
      bool past = false;
      for (const auto& entry : fs::directory_iterator(dir.path() / folder(3))) {
        const std::string name = entry.path().filename().string();
        if (past) after.insert(name);
        past = past || name == "c4";
      }
      return after;
    };
    for (int index = FILES_PER_LEVEL + 1; c.c3_replaced && listed_after_c4().empty(); ++index) {
      ASSERT_LE(index, 20) << "this file system lists c4 after every file of c3";
      add_export(3, index);
    }
    const std::set<std::string> lost = c.c3_replaced ? listed_after_c4() : std::set<std::string>{};

    ExpectedLog expected;
    std::map<std::string, std::string> expected_files;
    for (const Export& e : exports) {
      if (e.level == 3 && lost.contains(e.name)) continue;
      const std::string line = e.client + (e.level == 0 ? ";3;2024;oben" : ";3;2024;Ebene");
      expected.files.push_back(read_block(e.name, 1));
      expected.groups.push_back(group_line(e.client, "3", "2024", 1));
      expected.written.push_back(written_block("Zusammenfassung_" + e.client + "_3_2024.txt", 1));
      expected_files["Zusammenfassung_" + e.client + "_3_2024.txt"] = line + "\r\n";
    }
    expected.entries = static_cast<std::uint32_t>(expected.files.size());
    if (c.c3_replaced) {
      expected.skipped_directories.push_back(skipped_directory_line("./c1/c2/c3", replaced_error));
    }

    RunResult result;
    {
      faults::AfterListing change(dir.path() / folder(DEPTH),
                                  [&] { c.change(dir.path(), outside.path()); });
      result = run_sage(dir.path(), faults::delay("openat", "export_15_1.txt", 1'000'000));
      ASSERT_TRUE(change.action_ran()) << "the folder was never listed, or inotify is missing";
    }
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, read_file(dir.path() / "log.txt"));
    EXPECT_EQ(canonical(messages(result.out)), expected.messages());
    EXPECT_EQ(summaries(dir.path()), expected_files);
    if (!c.c3_replaced) {
      EXPECT_EQ(expected.files.size(), 46u);
    }
  }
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
// read ahead to make room for a deep chain below it (the listing's second
// read, at the end of its entries). The folder is named once, after what it
// gave; the rest of the tree is read.
TEST(CompleteWalk, ListingThatBreaksOffIsNamedOnceAndWhatItGaveIsRead) {
  if (!faults::strace_can_inject()) GTEST_SKIP() << "strace injects the failing listing";
  const Chain chain{[](int) { return std::string("d"); }, 14};  // deeper than ten open listings
  struct Case {
    const char* name;
    const char* failing_read;
    bool big_is_read;
  };
  const Case cases[] = {
      {"the first read of the listing fails", "1", false},
      {"the read ahead of the listing fails", "2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.path() / "top.txt", "2001;3;2024;oben\n");
    write_file(dir.path() / "big/beside.txt", "2002;3;2024;daneben\n");
    chain.make(dir.path() / "big");
    const SageRun run = run_checked(
        dir.path(), faults::inject("getdents64", "EIO", dir.path() / "big", c.failing_read));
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

}  // namespace
}  // namespace test_support::e2e

#endif  // _WIN32
