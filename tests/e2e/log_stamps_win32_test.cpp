// The tool's log stamps on Windows show the time zone Windows is set to, even
// when the environment it was started from holds a TZ that the C runtime
// misreads (as a Cygwin or MSYS shell passes on).
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "support/files.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace test_support {
namespace {

std::string windows_now() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  return text;
}

// Puts TZ into the environment that started programs inherit, while it lives.
class InheritedTz {
 public:
  explicit InheritedTz(const wchar_t* value) {
    wchar_t old[256];
    const DWORD length = ::GetEnvironmentVariableW(L"TZ", old, 256);
    if (length > 0 && length < 256) m_old = std::wstring(old, length);
    ::SetEnvironmentVariableW(L"TZ", value);
  }
  InheritedTz(const InheritedTz&) = delete;
  InheritedTz& operator=(const InheritedTz&) = delete;
  ~InheritedTz() { ::SetEnvironmentVariableW(L"TZ", m_old ? m_old->c_str() : nullptr); }

 private:
  std::optional<std::wstring> m_old;
};

TEST(LogStamps, ShowWindowsLocalTimeWhateverTzHolds) {
  for (const wchar_t* tz : {L"Europe/Berlin", L"JST-9", L"CET-1CEST", L"UTC0"}) {
    SCOPED_TRACE(tz);
    TempDir dir;
    write_file(dir.path() / "export.txt", "1001;3;2024;a\n");
    const InheritedTz inherited(tz);
    const std::string before = windows_now();
    const RunResult result = run_sage(dir.path());
    const std::string after = windows_now();
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::string log = read_file(dir.path() / "log.txt");
    ASSERT_FALSE(log.empty());
    for (std::size_t start = 0; start < log.size();) {
      const std::size_t end = log.find('\n', start);
      const std::string line = log.substr(start, end - start);
      start = end == std::string::npos ? log.size() : end + 1;
      ASSERT_GE(line.size(), before.size()) << line;
      const std::string stamp = line.substr(0, before.size());
      EXPECT_LE(before, stamp) << line;
      EXPECT_LE(stamp, after) << line;
    }
  }
}

}  // namespace
}  // namespace test_support
#endif
