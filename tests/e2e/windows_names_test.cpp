// Names that Windows' plain path handling would change, read and written as
// the names they are: inputs named like DOS devices (nul.txt, con.txt, ...),
// folders and files whose names end in a dot or a blank (made on Samba or
// WSL), a working directory that is a link, and summary names that differ
// only in letter case. On POSIX every such name is a plain name; the same
// runs must give the same results there.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/exact_files.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

struct Input {
  std::string relative;  // below the working directory, "/" between names
  std::string client;    // each input its own group, so a file read twice shows
};

std::string file_name(const Input& input) {
  return input.relative.substr(input.relative.rfind('/') + 1);
}

std::string line_of(const Input& input) {
  return input.client + ";3;2024;" + input.relative;
}

// Writes every input, runs the tool on them and checks that each was read
// exactly once, into a summary of its own, and left unchanged.
void expect_each_read_once(const std::vector<Input>& inputs) {
  TempDir dir;
  ExactFiles files(dir.path());
  for (const Input& input : inputs) files.write(input.relative, line_of(input) + "\n");

  const SageRun run = run_checked(dir.path());
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  std::map<std::string, std::string> expected_files;
  ExpectedLog expected;
  for (const Input& input : inputs) {
    const std::string summary = "Zusammenfassung_" + input.client + "_3_2024.txt";
    expected_files[summary] = crlf_lines({line_of(input)});
    expected.files.push_back(read_block(file_name(input), 1));
    expected.groups.push_back(group_line(input.client, "3", "2024", 1));
    expected.written.push_back(written_block(summary, 1));
    ++expected.entries;
  }
  EXPECT_EQ(summaries(dir.path()), expected_files);
  EXPECT_EQ(canonical(run.log), expected.messages());
  for (const Input& input : inputs) {
    EXPECT_EQ(files.read(input.relative), line_of(input) + "\n") << input.relative << " changed";
  }
}

TEST(WindowsNames, InputsNamedLikeDevicesAreReadAsFiles) {
  // A hang (con.txt, aux.txt and com1.txt once waited on a device) ends in
  // the run's timeout and fails the run check.
  expect_each_read_once({
      {"nul.txt", "1001"},
      {"con.txt", "1002"},
      {"aux.txt", "1003"},
      {"prn.txt", "1004"},
      {"com1.txt", "1005"},
      {"lpt1.txt", "1006"},
      {"CONIN$.txt", "1007"},
      {"nul .txt", "1008"},
      {"com\xC2\xB9.txt", "1009"},  // a superscript digit makes a device name too
      {"aux/in_aux.txt", "1010"},   // a folder named like a device
  });
}

TEST(WindowsNames, NamesEndingInADotOrABlankAreWalkedByTheirOwnNames) {
  // Windows cuts trailing dots and blanks from the names of a plain path
  // (one without the \\?\ prefix): looked up by one, Lohn./b.txt and
  // Nord../c.txt would be found in Lohn and Nord, a.txt read twice and the
  // others lost.
  const std::vector<Input> inputs = {
      {"Lohn/a.txt", "1001"},
      {"Lohn./b.txt", "1002"},
      {"Nord../c.txt", "1003"},
      {"Co. .txt", "1004"},
      {"S\xC3\xBC"
       "d /d.txt",
       "1005"},
      {"Ende. /Mitte ./e.txt", "1006"},
  };
  {
    // The fixture itself holds the names unchanged, or the test shows nothing.
    TempDir dir;
    ExactFiles files(dir.path());
    for (const Input& input : inputs) files.write(input.relative, "x");
    EXPECT_EQ(files.list(),
              (std::vector<std::string>{"Co. .txt", "Ende. ", "Lohn", "Lohn.", "Nord..",
                                        "S\xC3\xBC"
                                        "d "}));
  }
  expect_each_read_once(inputs);
}

TEST(WindowsNames, PathsLongerThanMaxPathAreWalkedAndRead) {
  // Far beyond MAX_PATH (260) below the working directory, and names that the
  // plain form would change on the way.
  std::string deep;
  for (int i = 10; i < 30; ++i) deep += "Verzeichnis_" + std::to_string(i) + "./";
  ASSERT_GT(deep.size(), 300u);
  expect_each_read_once({{deep + "nul.txt", "1001"}, {deep + "Lohn./b.txt", "1002"}});
}

#ifdef _WIN32

// Makes `link` a junction to directory `target` (both full names). Windows
// lets anyone make one; wine cannot, but it shows a POSIX symbolic link as a
// directory link, and it can start POSIX programs such as ln. Returns the
// reason when neither works.
std::optional<std::string> make_directory_link(const fs::path& target, const fs::path& link) {
  if (::CreateDirectoryW(link.c_str(), nullptr)) {
    const HANDLE dir =
        ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const std::wstring substitute = L"\\??\\" + target.native();
    const auto bytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
    // REPARSE_DATA_BUFFER of a mount point: tag, data length, reserved, then
    // the substitute and the (empty) print name, each ended by L'\0'.
    std::vector<unsigned char> buffer(16 + bytes + 4, 0);
    const USHORT header[] = {static_cast<USHORT>(8 + bytes + 4), 0, 0, bytes,
                             static_cast<USHORT>(bytes + 2),     0};
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof tag);
    std::memcpy(buffer.data() + 4, header, sizeof header);
    std::memcpy(buffer.data() + 16, substitute.data(), bytes);
    DWORD returned = 0;
    const bool made =
        dir != INVALID_HANDLE_VALUE &&
        ::DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, buffer.data(),
                          static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    if (dir != INVALID_HANDLE_VALUE) ::CloseHandle(dir);
    if (made) return std::nullopt;
    ::RemoveDirectoryW(link.c_str());
  }
  using ToUnix = char*(CDECL*)(const wchar_t*);
  const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) return "this system refuses junctions here";
  const auto unix_name = [&](const fs::path& path) {
    char* name = to_unix(path.c_str());
    std::string result = name != nullptr ? name : "";
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
  };
  // The link's own name does not exist yet: name it through its directory.
  const std::string link_name = unix_name(link.parent_path()) + "/" + link.filename().string();
  run({"/bin/ln", "-s", unix_name(target), link_name}, link.parent_path());
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return "wine made no junction, and no symbolic link that it shows as a reparse point";
  }
  return std::nullopt;
}

TEST(WindowsNames, WorkingDirectoryThatIsALinkIsWalked) {
  // The working directory is walked whatever leads to it, a junction or a
  // symbolic link included; only links below it are left alone.
  TempDir dir;
  write_file(dir.path() / "Lohn/export.txt", "1001;3;2024;top\n");
  write_file(dir.path() / "Lohn/sub/export.txt", "1002;3;2024;below\n");
  write_file(dir.path() / "Anderswo/fremd.txt", "1003;3;2024;elsewhere\n");
  if (auto reason = make_directory_link(dir.path() / "Anderswo", dir.path() / "Lohn/verlinkt")) {
    GTEST_SKIP() << "no link below the root: " << *reason;
  }
  if (auto reason = make_directory_link(dir.path() / "Lohn", dir.path() / "Eingang")) {
    GTEST_SKIP() << *reason;
  }

  const SageRun run = run_checked(dir.path() / "Eingang");
  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.err, "");
  // Written through the link, into the directory it leads to; the link
  // below the root is not followed.
  const std::map<std::string, std::string> expected_files = {
      {"Zusammenfassung_1001_3_2024.txt", "1001;3;2024;top\r\n"},
      {"Zusammenfassung_1002_3_2024.txt", "1002;3;2024;below\r\n"}};
  EXPECT_EQ(summaries(dir.path() / "Lohn"), expected_files);
  const ExpectedLog expected{
      .files = {read_block("export.txt", 1), read_block("export.txt", 1)},
      .entries = 2,
      .groups = {group_line("1001", "3", "2024", 1), group_line("1002", "3", "2024", 1)},
      .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1),
                  written_block("Zusammenfassung_1002_3_2024.txt", 1)}};
  EXPECT_EQ(canonical(run.log), expected.messages());
  ::RemoveDirectoryW((dir.path() / "Eingang").c_str());
  ::RemoveDirectoryW((dir.path() / "Lohn/verlinkt").c_str());
}

TEST(WindowsNames, SummaryNamesThatDifferOnlyInCaseAreRefused) {
  // Windows file systems fold letter case: the second summary would cut the
  // first one and leave its lines in a file of the other name.
  struct Case {
    std::string lower, upper;
  };
  const Case cases[] = {{"abc", "ABC"}, {"\xC3\xA4\xC3\xB6", "\xC3\x84\xC3\x96"}};  // äö, ÄÖ
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lower);
    TempDir dir;
    const std::string lower_line = c.lower + ";1;2024;1;1;2024;klein";
    const std::string upper_line = c.upper + ";1;2024;1;1;2024;gross";
    write_file(dir.path() / "export.txt", lower_line + "\n" + upper_line + "\n");

    const SageRun run = run_checked(dir.path());
    EXPECT_EQ(run.result.exit_status, 1);
    const std::string lower_name = "Zusammenfassung_" + c.lower + "_1_2024.txt";
    const std::string upper_name = "Zusammenfassung_" + c.upper + "_1_2024.txt";
    const auto refusal = [](const std::string& second, const std::string& first) {
      return io_error_report(second + " is the same file as " + first +
                             ", written earlier in this run");
    };
    // Which group is written first is up to the group map.
    const bool lower_first = run.result.err == refusal(upper_name, lower_name);
    if (!lower_first) {
      EXPECT_EQ(run.result.err, refusal(lower_name, upper_name));
    }
    const std::string& first_name = lower_first ? lower_name : upper_name;
    const std::string& first_line = lower_first ? lower_line : upper_line;
    const std::map<std::string, std::string> expected_files = {
        {first_name, crlf_lines({first_line})}};
    EXPECT_EQ(summaries(dir.path()), expected_files);
    const std::vector<Block> blocks = writer_blocks(run.log);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front(), written_block(first_name, 1));
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace test_support::e2e
