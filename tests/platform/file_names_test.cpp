// File names cross the file-system seam as UTF-8 both ways (Windows holds
// them as UTF-16), and a summary file is replaced whatever its attributes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/sage.hpp"
#include "platform/fs.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace converter::platform {
namespace {

using converter::IoErrorKind;
using test_support::TempDir;

std::vector<std::string> listed_names() {
  std::vector<std::string> names;
  NameTree walked;
  DirWalker walker(".", walked);
  while (auto next = walker.next()) {
    if (*next && (*next)->listed().type != DirEntry::Type::Directory)
      names.push_back((*next)->listed().name);
  }
  return names;
}

TEST(FileNames, Utf8NamesAreWrittenListedAndReadUnchanged) {
  struct Case {
    std::string name;
    std::string listed;  // as the listing hands it to the log
  };
  const Case cases[] = {
      // within Latin-1
      {"K\xC3\xB6ln.txt", "K\xC3\xB6ln.txt"},
      // beyond it, and beyond the 16-bit plane
      {"\xE2\x82\xAC and \xF0\x9F\x98\x80.txt", "\xE2\x82\xAC and \xF0\x9F\x98\x80.txt"},
      // a byte-order mark: the file is found and read all the same, while
      // the log shows the invisible character as U+FFFD
      {std::string("\xEF\xBB\xBF") + "1001.txt", std::string("\xEF\xBF\xBD") + "1001.txt"},
  };
  for (const auto& [name, listed] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    const Path path = path_from_utf8(name);
    {
      auto file = OutputFile::create_new(path);
      ASSERT_TRUE(file) << file.error().debug();
      ASSERT_TRUE(file->write_all(name));
      ASSERT_TRUE(file->close());
    }
    EXPECT_EQ(OutputFile::create_new(path).error().kind(), IoErrorKind::AlreadyExists);
    EXPECT_EQ(listed_names(), std::vector<std::string>{listed});
    NameTree walked;
    DirWalker walker(".", walked);
    std::optional<std::expected<InputHandle, IoError>> input;
    while (auto next = walker.next()) {
      if (*next && (*next)->listed().type == DirEntry::Type::File) input = (*next)->open();
    }
    ASSERT_TRUE(input && *input) << (input ? input->error().debug() : "not listed");
    const auto content = (*input)->read_whole();
    ASSERT_TRUE(content) << content.error().debug();
    EXPECT_EQ(*content, name);
  }
}

TEST(FileNames, SummaryOfAKeyWithUmlautsCarriesThemInItsName) {
  TempDir dir;
  formats::sage::Sage converter = formats::sage::Sage::create();
  ASSERT_TRUE(converter.parse_contents("K\xC3\xB6ln1;3;2024;a\n"));
  run::RunFiles files;
  ASSERT_TRUE(formats::write_files(converter, files));
  EXPECT_EQ(listed_names(), std::vector<std::string>{"Zusammenfassung_K\xC3\xB6ln1_3_2024.txt"});
}

#ifdef _WIN32  // file attributes that refuse a plain create-and-replace exist only there
TEST(FileNames, HiddenAndSystemFilesAreReplacedInFull) {
  struct Case {
    const char* what;
    DWORD attributes;
  };
  const Case cases[] = {{"hidden", FILE_ATTRIBUTE_HIDDEN},
                        {"system", FILE_ATTRIBUTE_SYSTEM},
                        {"hidden and system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    test_support::write_file("old.txt", "an older and longer content");
    ASSERT_TRUE(::SetFileAttributesW(L"old.txt", c.attributes));
    {
      auto file = OutputFile::open_existing("old.txt");
      ASSERT_TRUE(file) << file.error().debug();
      ASSERT_TRUE(file->truncate());
      ASSERT_TRUE(file->write_all("new"));
      ASSERT_TRUE(file->close());
    }
    EXPECT_EQ(test_support::read_file("old.txt"), "new");
    ::SetFileAttributesW(L"old.txt", FILE_ATTRIBUTE_NORMAL);
  }
}
#endif

}  // namespace
}  // namespace converter::platform
