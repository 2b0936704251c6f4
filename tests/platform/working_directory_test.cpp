// The working directory's full name is where relative names are taken: a
// directory deeper than MAX_PATH is walked, its files read and its summary
// and log files written, by their own names. The tool cannot be started in
// such a directory on Windows (CreateProcessW refuses it unless long paths
// are enabled system-wide), so the seam is driven in this process.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/fs.hpp"
#include "support/exact_files.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace converter::platform {
namespace {

using test_support::ExactFiles;
using test_support::TempDir;

// Makes `dir` the working directory until destruction, then the one before.
class EnteredDirectory {
 public:
  explicit EnteredDirectory(const Path& dir) : m_previous(std::filesystem::current_path()) {
#ifdef _WIN32
    // std::filesystem would hand the name to the system in its plain form.
    m_entered = ::SetCurrentDirectoryW(dir.c_str());
#else
    std::error_code error;
    std::filesystem::current_path(dir, error);
    m_entered = !error;
#endif
  }
  ~EnteredDirectory() {
    std::filesystem::current_path(m_previous);
  }
  bool entered() const {
    return m_entered;
  }

 private:
  Path m_previous;
  bool m_entered = false;
};

std::map<std::string, std::string> walk_and_read() {
  std::map<std::string, std::string> read;
  NameTree names;
  DirWalker walker(".", names);
  while (auto next = walker.next()) {
    if (!*next) {
      ADD_FAILURE() << "cannot list " << path_to_utf8_lossy((*next).error().path);
      continue;
    }
    if ((*next)->listed().type != DirEntry::Type::File) continue;
    auto file = (*next)->open();
    if (!file) {
      ADD_FAILURE() << (*next)->listed().name << ": " << file.error().debug();
      continue;
    }
    auto content = file->read_whole();
    read[(*next)->listed().name] = content ? *content : "<" + content.error().debug() + ">";
  }
  return read;
}

TEST(WorkingDirectory, DeeperThanMaxPathIsWalkedReadAndWrittenIn) {
  TempDir dir;
  ExactFiles files(dir.path());
  std::string deep;
  for (int i = 10; i < 30; ++i) deep += "Verzeichnis_" + std::to_string(i) + "/";
  deep.pop_back();
  ASSERT_GT(deep.size(), 260u);
  files.write(deep + "/nul.txt", "1001;1;2024;nul\n");
  files.write(deep + "/Lohn./b.txt", "1002;1;2024;b\n");
  {
    EnteredDirectory entered(dir.path() / path_from_utf8(deep));
    if (!entered.entered()) GTEST_SKIP() << "this system keeps working directories below MAX_PATH";

    const std::map<std::string, std::string> expected_inputs = {{"nul.txt", "1001;1;2024;nul\n"},
                                                                {"b.txt", "1002;1;2024;b\n"}};
    EXPECT_EQ(walk_and_read(), expected_inputs);

    const Path summary = path_from_utf8("Zusammenfassung_1001_1_2024.txt");
    {
      auto file = OutputFile::create_new(summary);
      ASSERT_TRUE(file) << file.error().debug();
      ASSERT_TRUE(file->write_all("an older and longer content"));
      ASSERT_TRUE(file->close());
    }
    EXPECT_EQ(OutputFile::create_new(summary).error().kind(), IoErrorKind::AlreadyExists);
    {
      auto file = OutputFile::open_existing(summary);
      ASSERT_TRUE(file) << file.error().debug();
      ASSERT_TRUE(file->truncate());
      ASSERT_TRUE(file->write_all("1001;1;2024;nul\r\n"));
      ASSERT_TRUE(file->close());
    }
    auto log = OutputFile::open_own(path_from_utf8("log.txt"));
    ASSERT_TRUE(log) << log.error().debug();
    ASSERT_TRUE(log->write_all("log\n"));
    ASSERT_TRUE(log->close());
  }
  EXPECT_EQ(files.read(deep + "/Zusammenfassung_1001_1_2024.txt"), "1001;1;2024;nul\r\n");
  EXPECT_EQ(files.read(deep + "/log.txt"), "log\n");
}

}  // namespace
}  // namespace converter::platform
