// An entry of the walk opens itself in the directory that listed it, and
// only while the walk is still there: kept past the next step, it opens
// nothing, not even the file of the same name that the walk is at by then.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/fs.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace converter::platform {
namespace {

using test_support::TempDir;
using test_support::write_file;

std::string content_of(const DirWalker::Entry& entry) {
  auto file = entry.open();
  if (!file) return "<" + file.error().debug() + ">";
  auto content = file->read_whole();
  return content ? *content : "<" + content.error().debug() + ">";
}

TEST(WalkEntry, KeptPastTheNextStepItOpensNothing) {
  // Two folders on one level, each with a file of the same name: the second
  // folder's level takes the place of the first one's in the walk.
  TempDir dir;
  write_file("a/x.txt", "in a");
  write_file("b/x.txt", "in b");
  const std::string moved_on =
      R"(<Error { kind: InvalidInput, message: "the walk has moved on from this entry" }>)";

  NameTree names;
  DirWalker walker(".", names);
  std::optional<DirWalker::Entry> first;
  int files = 0;
  while (auto next = walker.next()) {
    ASSERT_TRUE(*next) << next->error().error.debug();
    if ((*next)->listed().name != "x.txt") continue;
    ++files;
    const std::string folder = names.path_of((*next)->listed().folder).generic_string();
    SCOPED_TRACE(folder);
    EXPECT_EQ(content_of(**next), folder == "./a" ? "in a" : "in b");
    EXPECT_TRUE((*next)->listed_id());
    if (!first) {
      first.emplace(std::move(**next));
      continue;
    }
    // The walk is at the other folder's x.txt now.
    EXPECT_EQ(content_of(*first), moved_on);
    EXPECT_FALSE(first->listed_id());
    EXPECT_EQ(content_of(**next), folder == "./a" ? "in a" : "in b") << "the one it is at opens";
    first.emplace(std::move(**next));
  }
  EXPECT_EQ(files, 2);
  ASSERT_TRUE(first);
  EXPECT_EQ(content_of(*first), moved_on) << "after the end of the walk";
}

TEST(WalkEntry, OneNotListedAsAFileIsNotOpened) {
  TempDir dir;
  write_file("folder/x.txt", "x");
  NameTree names;
  DirWalker walker(".", names);
  bool seen = false;
  while (auto next = walker.next()) {
    ASSERT_TRUE(*next) << next->error().error.debug();
    if ((*next)->listed().type != DirEntry::Type::Directory) continue;
    seen = true;
    const auto opened = (*next)->open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().debug(),
              R"(Error { kind: InvalidInput, message: "not listed as a file" })");
    EXPECT_FALSE((*next)->listed_id());
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace converter::platform
