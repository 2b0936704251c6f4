// Which names begin with a drive: every letter from A to Z in either case
// (wine serves the Unix tree as Z:, and offices map shares to the last
// letters), and nothing just outside those ranges, which is a plain name.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/win32_path.hpp"

namespace converter::platform::win32_path {
namespace {

TEST(Win32PathDrives, EveryLetterInEitherCaseIsADrive) {
  for (const wchar_t letter : {L'A', L'C', L'Y', L'Z', L'a', L'c', L'y', L'z'}) {
    const std::wstring drive = std::wstring(1, letter) + L":";
    SCOPED_TRACE(std::string(1, static_cast<char>(letter)));
    EXPECT_EQ(extended(drive + LR"(\Lohn\a.txt)", LR"(C:\w)"),
              LR"(\\?\)" + drive + LR"(\Lohn\a.txt)");
    // A working directory on that drive is a base for relative names.
    EXPECT_EQ(extended(L"a.txt", drive + LR"(\Lohn)"), LR"(\\?\)" + drive + LR"(\Lohn\a.txt)");
  }
}

TEST(Win32PathDrives, TheCharactersBesideTheLettersAreNoDrive) {
  for (const wchar_t c : {L'@', L'[', L'`', L'{'}) {
    const std::wstring name = std::wstring(1, c) + LR"(:\a.txt)";
    SCOPED_TRACE(std::string(1, static_cast<char>(c)));
    EXPECT_EQ(extended(name, LR"(C:\w)"), LR"(\\?\C:\w\)" + name);
  }
}

}  // namespace
}  // namespace converter::platform::win32_path
