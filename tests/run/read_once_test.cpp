// Read once: an input that is a file the run has already is refused, named
// as what it is to the run: an earlier input by its path, the log file as
// the log file (a hard link made to log.txt during the run is listed as an
// input of its own), a summary as written earlier.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "run/run_files.hpp"

namespace converter::run {
namespace {

using platform::FileId;

TEST(ReadOnce, AFileTheRunHasIsNamedAsWhatItIsToTheRun) {
  const FileId known{.volume = 1, .index_high = 0, .index = 10, .known = true};
  const FileId other{.volume = 1, .index_high = 0, .index = 11, .known = true};
  struct Case {
    const char* what;
    std::function<void(RunFiles& files, platform::NameTree::Node root)> before;
    std::optional<std::string> refusal;  // of `known`, listed again as ./again.txt
    std::string owner;                   // what `known` is to the run then
  };
  const auto shown = [](const char* name) {
    return platform::path_to_utf8_lossy(platform::Path(".") / name);
  };
  const std::vector<Case> cases = {
      {"an earlier input",
       [&](RunFiles& files, platform::NameTree::Node root) {
         files.add_input(known, root, "first.txt");
       },
       shown("first.txt") + ", read earlier in this run", "the input file " + shown("first.txt")},
      {"the log file",
       [&](RunFiles& files, platform::NameTree::Node) { files.add_log_file(known, "log.txt"); },
       "the log file log.txt", "the log file log.txt"},
      {"a summary",
       [&](RunFiles& files, platform::NameTree::Node) {
         files.add_summary(known, "Zusammenfassung_1001_3_2024.txt");
       },
       "Zusammenfassung_1001_3_2024.txt, written earlier in this run",
       "Zusammenfassung_1001_3_2024.txt, written earlier in this run"},
      {"another file of the run",
       [&](RunFiles& files, platform::NameTree::Node) { files.add_log_file(other, "log.txt"); },
       std::nullopt, "the input file " + shown("again.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunFiles files;
    const platform::NameTree::Node root = files.names().add_root(".");
    c.before(files, root);
    EXPECT_EQ(files.add_input(known, root, "again.txt"), c.refusal);
    // A refused file stays what it was to the run: the log file is no input.
    EXPECT_EQ(files.owner_of(known), c.owner);
  }
}

}  // namespace
}  // namespace converter::run
