// The \\?\ names that the Windows side opens files by: every name reaches the
// file system exactly as listed or given (trailing dots and blanks, device
// names like nul.txt), shares get the UNC form, and nothing limits the length.
// Pure string work, so it runs on every platform.
#include "platform/win32_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace converter::platform::win32_path {
namespace {

// One call of extended() and its outcome. The working directory is passed in as text and not asked
// of the process, so drives and shares can be tested on a machine that has neither.
struct ExtendedCase {
  const wchar_t* what;
  const wchar_t* path;
  const wchar_t* working_dir;
  // Empty where extended() must give no name at all: the path is empty or incomplete, or the
  // working directory cannot complete it.
  std::optional<std::wstring> expected;
};

const ExtendedCase EXTENDED_CASES[] = {
    {L"a summary name in the working directory", L"Zusammenfassung_1_2_2024.txt",
     LR"(C:\Lohn\2024)", LR"(\\?\C:\Lohn\2024\Zusammenfassung_1_2_2024.txt)"},
    {L"the working directory itself", L".", LR"(C:\Lohn\2024)", LR"(\\?\C:\Lohn\2024)"},
    {L"a working directory at a drive root", L"log.txt", LR"(C:\)", LR"(\\?\C:\log.txt)"},
    {L"a trailing dot kept", LR"(Lohn.\b.txt)", LR"(C:\w)", LR"(\\?\C:\w\Lohn.\b.txt)"},
    {L"two trailing dots kept", LR"(.\Nord..\c.txt)", LR"(C:\w)", LR"(\\?\C:\w\Nord..\c.txt)"},
    {L"blanks before and after a dot kept", L"Co. .txt ", LR"(C:\w)", L"\\\\?\\C:\\w\\Co. .txt "},
    {L"a name of dots only is a name", LR"(...\x)", LR"(C:\w)", LR"(\\?\C:\w\...\x)"},
    {L"device names are plain names", LR"(nul.txt\con\COM1\lpt1.txt)", LR"(C:\w)",
     LR"(\\?\C:\w\nul.txt\con\COM1\lpt1.txt)"},
    {L"dot names resolved", LR"(a\.\b\..\c)", LR"(C:\w)", LR"(\\?\C:\w\a\c)"},
    {L"up from the working directory", LR"(..\x)", LR"(C:\w\v)", LR"(\\?\C:\w\x)"},
    {L"never above the drive root", LR"(..\..\..\x)", LR"(C:\w)", LR"(\\?\C:\x)"},
    {L"forward slashes and doubled separators", L"a//b/\\c", LR"(C:\w)", LR"(\\?\C:\w\a\b\c)"},
    {L"an absolute path ignores the working directory", LR"(D:\x\y.)", LR"(C:\w)",
     LR"(\\?\D:\x\y.)"},
    {L"an absolute drive root", LR"(C:\)", LR"(C:\w)", LR"(\\?\C:\)"},
    {L"a rooted path on the working directory's drive", LR"(\x)", LR"(C:\w\v)", LR"(\\?\C:\x)"},
    {L"a path on the working directory's drive, relative", L"c:x", LR"(C:\w)", LR"(\\?\C:\w\x)"},
    {L"a working directory on a share", L"a.txt", LR"(\\server\share\Lohn)",
     LR"(\\?\UNC\server\share\Lohn\a.txt)"},
    {L"never above the share", LR"(..\..\x)", LR"(\\server\share\d)", LR"(\\?\UNC\server\share\x)"},
    {L"a rooted path on a share", LR"(\x)", LR"(\\server\share\d)", LR"(\\?\UNC\server\share\x)"},
    {L"an absolute share path", LR"(\\server\share\x.)", LR"(C:\w)", LR"(\\?\UNC\server\share\x.)"},
    {L"an absolute share path with slashes", L"//server/share/x", LR"(C:\w)",
     LR"(\\?\UNC\server\share\x)"},
    {L"a working directory already in \\\\?\\ form", L"a", LR"(\\?\C:\very\long)",
     LR"(\\?\C:\very\long\a)"},
    {L"up from a share working directory in \\\\?\\ form", LR"(..\e)", LR"(\\?\UNC\srv\sh\d)",
     LR"(\\?\UNC\srv\sh\e)"},
    {L"an already prefixed path unchanged", LR"(\\?\C:\x\..\y.)", LR"(C:\w)", LR"(\\?\C:\x\..\y.)"},
    {L"a device path unchanged", LR"(\\.\NUL)", LR"(C:\w)", LR"(\\.\NUL)"},
    {L"an NT path unchanged", LR"(\??\C:\x)", LR"(C:\w)", LR"(\??\C:\x)"},
    {L"another drive's working directory is unknown", L"D:x", LR"(C:\w)", std::nullopt},
    {L"a drive letter against a share", L"C:x", LR"(\\server\share)", std::nullopt},
    {L"an empty path", L"", LR"(C:\w)", std::nullopt},
    {L"a server without a share", LR"(\\server\)", LR"(C:\w)", std::nullopt},
    {L"a relative path without a working directory", L"a", L"", std::nullopt},
    {L"a relative working directory", L"a", L"w", std::nullopt},
};

TEST(Win32Path, ExtendedNamesKeepEveryNameAsGiven) {
  for (const ExtendedCase& c : EXTENDED_CASES) {
    // Message turns the wide text into UTF-8 for the trace.
    SCOPED_TRACE(testing::Message() << c.what);
    EXPECT_EQ(extended(c.path, c.working_dir), c.expected);
  }
}

// The directory has 3 + 40 * 13 + 4 = 527 characters, about twice MAX_PATH. Each level ends in a
// dot, so a name trimmed at any depth fails the comparison too.
TEST(Win32Path, NoLengthLimitApplies) {
  std::wstring deep = LR"(C:\)";
  for (int i = 0; i < 40; ++i) deep += L"Verzeichnis.\\";  // 40 * 13 characters
  deep += L"Ende";
  ASSERT_GT(deep.size(), 260u);
  EXPECT_EQ(extended(L"nul.txt", deep), L"\\\\?\\" + deep + L"\\nul.txt");
}

// A separator is added only where the directory does not already end in one, as a root does. The
// name is not interpreted: a final dot or blank stays, and "*" is joined like any other name.
TEST(Win32Path, ChildAppendsTheNameExactly) {
  EXPECT_EQ(child(LR"(\\?\C:\)", L"a"), LR"(\\?\C:\a)");
  EXPECT_EQ(child(LR"(\\?\C:\w)", L"Lohn."), LR"(\\?\C:\w\Lohn.)");
  EXPECT_EQ(child(LR"(\\?\UNC\srv\sh\)", L"x "), L"\\\\?\\UNC\\srv\\sh\\x ");
  EXPECT_EQ(child(LR"(\\?\C:\w)", L"*"), LR"(\\?\C:\w\*)");
}

TEST(Win32Path, ParentStopsAtTheRoot) {
  struct Case {
    const wchar_t* dir;
    std::optional<std::wstring> expected;
  };
  const Case cases[] = {
      {LR"(\\?\C:\w\Lohn.)", LR"(\\?\C:\w)"},
      {LR"(\\?\C:\w)", LR"(\\?\C:\)"},
      {LR"(\\?\C:\w\)", LR"(\\?\C:\)"},
      {LR"(\\?\C:\)", std::nullopt},
      {LR"(\\?\UNC\srv\sh\x)", LR"(\\?\UNC\srv\sh\)"},
      {LR"(\\?\UNC\srv\sh\x\y..)", LR"(\\?\UNC\srv\sh\x)"},
      {LR"(\\?\UNC\srv\sh\)", std::nullopt},
      {LR"(\\?\UNC\srv\sh)", std::nullopt},
      {LR"(C:\w)", std::nullopt},  // not a name this side builds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dir);
    EXPECT_EQ(parent(c.dir), c.expected);
  }
}

}  // namespace
}  // namespace converter::platform::win32_path
