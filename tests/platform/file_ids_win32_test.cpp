// File identities on Windows file systems that tell no file ids: where the
// id query answers 0 for every file, or fails, the identity comes from the
// file's final path, compared ignoring case; where that fails too, it is
// unknown and equals nothing. A run over such a file system must neither
// take every file for the same one (each summary after the first refused)
// nor lose the refusal of two summary names that differ only in case. The
// seam is a switch of this process, so the reading and the writing run
// in-process here.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "formats/mod.hpp"
#include "formats/sage.hpp"
#include "platform/file_id_win32.hpp"
#include "platform/fs.hpp"
#include "support/capture_sink.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace converter::platform {
namespace {

using test_support::CapturedLog;
using test_support::read_file;
using test_support::summary_files;
using test_support::TempDir;
using test_support::write_file;

// Sets what the id queries answer until destruction.
class FileIdQueryAs {
 public:
  explicit FileIdQueryAs(FileIdQuery query) { set_file_id_query(query); }
  ~FileIdQueryAs() { set_file_id_query(FileIdQuery::System); }
  FileIdQueryAs(const FileIdQueryAs&) = delete;
  FileIdQueryAs& operator=(const FileIdQueryAs&) = delete;
};

const char* name_of(FileIdQuery query) {
  switch (query) {
    case FileIdQuery::System:
      return "ids as the file system reports them";
    case FileIdQuery::ReportZero:
      return "every id reported as 0";
    case FileIdQuery::Fail:
      return "every id query failing";
    case FileIdQuery::FailWithFinalPath:
      return "id and final-path queries failing";
  }
  return "?";
}

FileId id_of_output(const char* name) {
  auto file = OutputFile::open_for_replace(path_from_utf8(name));
  EXPECT_TRUE(file) << name << ": " << file.error().debug();
  if (!file) return {};
  auto id = file->id();
  EXPECT_TRUE(id) << name << ": " << id.error().debug();
  return id ? *id : FileId{};
}

// The id of the input `name` as the walk opens it.
FileId id_of_input(const std::string& name) {
  NameTree names;
  DirWalker walker(".", names);
  while (auto next = walker.next()) {
    if (!*next || (*next)->listed().name != name) continue;
    auto file = (*next)->open();
    EXPECT_TRUE(file) << name << ": " << file.error().debug();
    return file ? file->id() : FileId{};
  }
  ADD_FAILURE() << name << " not listed";
  return {};
}

TEST(FileIds, OneFileHasOneIdentityByEveryNameAndHandle) {
  for (const FileIdQuery query :
       {FileIdQuery::System, FileIdQuery::ReportZero, FileIdQuery::Fail}) {
    SCOPED_TRACE(name_of(query));
    TempDir dir;
    write_file("export.txt", "1001;3;2024;a\n");
    write_file("other.txt", "1002;3;2024;b\n");
    const FileIdQueryAs as(query);
    const FileId first = id_of_output("Zusammenfassung_abc_1_2024.txt");
    EXPECT_TRUE(first.known);
    // The name in another case reaches the same file: the same identity.
    EXPECT_EQ(id_of_output("Zusammenfassung_ABC_1_2024.txt"), first);
    EXPECT_NE(id_of_output("Zusammenfassung_abd_1_2024.txt"), first);
    const FileId input = id_of_input("export.txt");
    EXPECT_TRUE(input.known);
    EXPECT_EQ(id_of_output("EXPORT.TXT"), input);
    EXPECT_NE(id_of_input("other.txt"), input);
    EXPECT_NE(input, first);
  }
}

TEST(FileIds, AFileWhoseIdentityNoQueryTellsEqualsNothing) {
  TempDir dir;
  write_file("export.txt", "1001;3;2024;a\n");
  const FileIdQueryAs as(FileIdQuery::FailWithFinalPath);
  const FileId input = id_of_input("export.txt");
  EXPECT_FALSE(input.known);
  EXPECT_NE(input, input);
  EXPECT_NE(id_of_output("export.txt"), input);
}

// Exports as a clerk's folder holds them: files in the folder and in
// sub-folders, one file with a line without header, a summary of an earlier
// run, and a note that is no export.
void write_export_folder() {
  write_file("Lohnexport_2024_03.txt",
             "10010;3;2024;Lohn;1\r\n10020;3;2024;Lohn;2\r\n10010;3;2024;Lohn;6\r\n");
  write_file("Lohnexport_2024_04.txt", "10010;4;2024;Lohn;3\n");
  write_file("Filiale_Nord/Lohnexport_Nord_2024_03.txt", "10040;3;2024;Nord;4\n");
  write_file("Filiale_Nord/2023/Lohnexport_Nord_2023_12.txt", "10030;12;2023;Nord;5\n");
  write_file("Korrektur.txt", "10020;3;2024;Korrektur\nfolgt\n");
  write_file("Zusammenfassung_10010_3_2024.txt", "10010;3;2024;alt\r\n");
  write_file("Hinweise.md", "keine Exporte\n");
}

TEST(FileIds, AConversionEndsCompleteWhateverTheIdQueriesAnswer) {
  for (const FileIdQuery query :
       {FileIdQuery::ReportZero, FileIdQuery::Fail, FileIdQuery::FailWithFinalPath}) {
    SCOPED_TRACE(name_of(query));
    TempDir dir;
    write_export_folder();
    // Deeper than the walk keeps listings open: its folders are opened again
    // on the way back, and checked by an identity that may be unknown.
    std::map<std::string, std::string> expected = {
        {"Zusammenfassung_10010_3_2024.txt", "10010;3;2024;Lohn;1\r\n10010;3;2024;Lohn;6\r\n"},
        {"Zusammenfassung_10010_4_2024.txt", "10010;4;2024;Lohn;3\r\n"},
        {"Zusammenfassung_10020_3_2024.txt", "10020;3;2024;Lohn;2\r\n"},
        {"Zusammenfassung_10030_12_2023.txt", "10030;12;2023;Nord;5\r\n"},
        {"Zusammenfassung_10040_3_2024.txt", "10040;3;2024;Nord;4\r\n"},
    };
    std::string deep = "tief";
    for (int level = 0; level < 14; ++level) {
      const std::string client = std::to_string(20000 + level);
      write_file(deep + "/ebene.txt", client + ";3;2024;Tief\n");
      expected["Zusammenfassung_" + client + "_3_2024.txt"] = client + ";3;2024;Tief\r\n";
      deep += "/d";
    }
    const FileIdQueryAs as(query);
    CapturedLog log;
    formats::sage::Sage converter = formats::sage::Sage::create();
    run::RunFiles files;
    ASSERT_TRUE(formats::read_files(converter, files));
    const formats::FormatResult written = formats::write_files(converter, files);
    EXPECT_TRUE(written) << written.error().debug();
    std::map<std::string, std::string> found;
    for (const std::string& name : summary_files(dir.path())) found[name] = read_file(name);
    EXPECT_EQ(found, expected);
    std::vector<std::string> wrote;
    for (const std::string& line : log.messages()) {
      if (line.starts_with("    Wrote ")) wrote.push_back(line);
    }
    EXPECT_EQ(wrote.size(), expected.size());
  }
}

TEST(FileIds, SummaryNamesThatDifferOnlyInCaseAreRefusedWithIdsFromThePath) {
  for (const FileIdQuery query : {FileIdQuery::ReportZero, FileIdQuery::Fail}) {
    SCOPED_TRACE(name_of(query));
    TempDir dir;
    // The header may stand later in the line; the key is the first three fields.
    write_file("export.txt", "abc;1;2024;1001;1;2024;x\nABC;1;2024;1001;1;2024;y\n");
    const FileIdQueryAs as(query);
    CapturedLog log;
    formats::sage::Sage converter = formats::sage::Sage::create();
    run::RunFiles files;
    ASSERT_TRUE(formats::read_files(converter, files));
    // Both spellings as if the start folder listed each: the writer then
    // takes them for two names, as on a folder that tells case apart, and
    // only the identity from the path can tell that they are one file.
    for (const char* name : {"Zusammenfassung_abc_1_2024.txt", "Zusammenfassung_ABC_1_2024.txt"}) {
      files.add_listed_name(path_from_utf8(name));
    }
    const formats::FormatResult written = formats::write_files(converter, files);
    ASSERT_FALSE(written);
    const IoError* error = written.error().source();
    ASSERT_NE(error, nullptr);
    const bool lower_first =
        read_file("Zusammenfassung_abc_1_2024.txt") == "abc;1;2024;1001;1;2024;x\r\n";
    const std::string first = lower_first ? "abc" : "ABC";
    const std::string second = lower_first ? "ABC" : "abc";
    EXPECT_EQ(error->message(), "Zusammenfassung_" + second + "_1_2024.txt is the same file as " +
                                    "Zusammenfassung_" + first + "_1_2024.txt, written earlier " +
                                    "in this run");
    EXPECT_EQ(read_file("Zusammenfassung_" + first + "_1_2024.txt"),
              (lower_first ? "abc;1;2024;1001;1;2024;x" : "ABC;1;2024;1001;1;2024;y") +
                  std::string("\r\n"));
    EXPECT_EQ(summary_files(dir.path()).size(), 1u);
  }
}

}  // namespace
}  // namespace converter::platform
