// The built qel_converter_sage.exe carries what Explorer and Windows read
// from it: the version resource (file properties) and the application
// manifest (no elevation, Windows 10/11, long paths).
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/utf16_win32.hpp"
#include "support/run.hpp"

namespace test_support {
namespace {

// The project's version (CMakeLists.txt), "major.minor.patch".
constexpr std::string_view VERSION = CONVERTER_VERSION;

// Its three numbers; empty when it has another form.
std::vector<WORD> version_numbers() {
  std::vector<WORD> numbers;
  const char* at = VERSION.data();
  const char* const end = at + VERSION.size();
  while (true) {
    WORD number = 0;
    const auto [next, error] = std::from_chars(at, end, number);
    if (error != std::errc{}) return {};
    numbers.push_back(number);
    if (next == end) break;
    if (*next != '.') return {};
    at = next + 1;
  }
  if (numbers.size() != 3) return {};
  return numbers;
}

class VersionResource : public testing::Test {
 protected:
  void SetUp() override {
    const std::wstring exe = program_path(sage_exe());
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource, error " << ::GetLastError();
    m_data.resize(size);
    ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, m_data.data()));
  }

  // The string `name` in the resource's first (only) language, as UTF-8.
  std::string string_value(const wchar_t* name) {
    struct Translation {
      WORD language;
      WORD code_page;
    };
    void* found = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(m_data.data(), L"\\VarFileInfo\\Translation", &found, &length) ||
        length < sizeof(Translation)) {
      return "<no translation>";
    }
    const auto* translation = static_cast<const Translation*>(found);
    wchar_t path[128];
    std::swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
                  translation->code_page, name);
    if (!::VerQueryValueW(m_data.data(), path, &found, &length) || length == 0) return "<missing>";
    return converter::platform::utf16::to_utf8(static_cast<const wchar_t*>(found));
  }

  std::vector<unsigned char> m_data;
};

TEST_F(VersionResource, NumbersAreTheProjectVersion) {
  void* found = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(m_data.data(), L"\\", &found, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(found);
  EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
  const std::vector<WORD> numbers = version_numbers();
  ASSERT_EQ(numbers.size(), 3u) << VERSION;
  // major.minor, then patch.0: the high word holds the first of each pair.
  EXPECT_EQ(info->dwFileVersionMS, MAKELONG(numbers[1], numbers[0]));
  EXPECT_EQ(info->dwFileVersionLS, MAKELONG(0, numbers[2]));
  EXPECT_EQ(info->dwProductVersionMS, info->dwFileVersionMS);
  EXPECT_EQ(info->dwProductVersionLS, info->dwFileVersionLS);
  EXPECT_EQ(info->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(VersionResource, StringsNameTheProduct) {
  EXPECT_EQ(string_value(L"FileVersion"), VERSION);
  EXPECT_EQ(string_value(L"ProductVersion"), VERSION);
  EXPECT_EQ(string_value(L"OriginalFilename"), "qel_converter_sage.exe");
  EXPECT_EQ(string_value(L"ProductName"), "qel Sage converter");
  // Explorer shows it in a column and in the Task Manager: kept short.
  EXPECT_EQ(string_value(L"FileDescription"), "qel Sage converter");
  EXPECT_TRUE(string_value(L"LegalCopyright").starts_with("Copyright (C) "))
      << string_value(L"LegalCopyright");
}

// Explorer picks the strings by the language the resource is filed under
// and the Translation it lists; both, and the string block that the
// Translation names, say German (Germany) with Unicode strings, the
// language the strings are written in.
TEST_F(VersionResource, IsFiledUnderTheLanguageOfItsStrings) {
  constexpr WORD GERMAN_GERMANY = 0x0407;
  constexpr WORD UNICODE_CODE_PAGE = 1200;
  const std::wstring exe = program_path(sage_exe());
  const HMODULE module = ::LoadLibraryExW(
      exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << "error " << ::GetLastError();
  std::vector<WORD> languages;
  ::EnumResourceLanguagesW(
      module, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(VS_VERSION_INFO),  // RT_VERSION, wide
      [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR into) -> BOOL {
        reinterpret_cast<std::vector<WORD>*>(into)->push_back(language);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&languages));
  ::FreeLibrary(module);
  EXPECT_EQ(languages, std::vector<WORD>{GERMAN_GERMANY});

  void* found = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(m_data.data(), L"\\VarFileInfo\\Translation", &found, &length));
  ASSERT_EQ(length, 2 * sizeof(WORD)) << "one translation";
  const auto* translation = static_cast<const WORD*>(found);
  EXPECT_EQ(translation[0], GERMAN_GERMANY);
  EXPECT_EQ(translation[1], UNICODE_CODE_PAGE);
  EXPECT_TRUE(::VerQueryValueW(m_data.data(), L"\\StringFileInfo\\040704B0\\ProductName", &found,
                               &length) &&
              length > 0);
}

// The one manifest Windows applies at start-up: resource 1 of type
// RT_MANIFEST. A second one (e.g. a toolchain default) would be ignored.
TEST(Manifest, AsksForNoElevationAndDeclaresWindows10And11AndLongPaths) {
  const std::wstring exe = program_path(sage_exe());
  const HMODULE module = ::LoadLibraryExW(
      exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << "error " << ::GetLastError();
  const LPCWSTR manifest_type = MAKEINTRESOURCEW(24);  // RT_MANIFEST, in its wide form
  std::vector<ULONG_PTR> ids;
  ::EnumResourceNamesW(
      module, manifest_type,
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR into) -> BOOL {
        reinterpret_cast<std::vector<ULONG_PTR>*>(into)->push_back(
            reinterpret_cast<ULONG_PTR>(name));
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&ids));
  EXPECT_EQ(ids, std::vector<ULONG_PTR>{1});
  const HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(1), manifest_type);
  ASSERT_NE(resource, nullptr);
  const HGLOBAL loaded = ::LoadResource(module, resource);
  const auto* bytes = static_cast<const char*>(::LockResource(loaded));
  ASSERT_NE(bytes, nullptr);
  const std::string text(bytes, ::SizeofResource(module, resource));
  ::FreeLibrary(module);

  EXPECT_NE(text.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"),
            std::string::npos);
  // Windows 10 and 11 share one ID.
  EXPECT_NE(text.find(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"),
            std::string::npos);
  EXPECT_NE(
      text.find(
          R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)"),
      std::string::npos);
}

}  // namespace
}  // namespace test_support
#endif
