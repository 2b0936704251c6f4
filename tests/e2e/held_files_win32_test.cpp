// What a run on Windows lets other programs do with the files it holds: an
// export that another program still has open for writing is skipped with the
// sharing violation, since its text may be half saved; log.txt can be read
// but neither deleted nor renamed while the run holds it.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/system.hpp"
#include "support/background_run.hpp"
#include "support/e2e_log.hpp"
#include "support/e2e_run.hpp"
#include "support/files.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"

namespace test_support::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view WAITING =
    "another run is working in this folder; waiting for it to finish\n";

// A handle of the test's own, closed on destruction.
class Handle {
 public:
  explicit Handle(HANDLE handle) : m_handle(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(m_handle);
  }
  bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

// `path` opened as another program opens it, sharing everything.
Handle open_shared(const fs::path& path, DWORD access) {
  return Handle(::CreateFileW(path.c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// An editor still saving an export lets others read it, but the run does not
// take a text that may be half written: the file is skipped with the
// system's sharing violation, the others are read, and once the editor has
// closed it the next run reads it whole.
TEST(HeldFiles, AnExportStillOpenForWritingIsSkippedUntilItIsClosed) {
  TempDir dir;
  write_file(dir.path() / "export.txt", "1001;3;2024;a\n");
  write_file(dir.path() / "saving.txt", "1002;3;2024;b\n");
  const std::string violation = converter::platform::os_error(ERROR_SHARING_VIOLATION).debug();
  {
    const Handle editor = open_shared(dir.path() / "saving.txt", GENERIC_WRITE);
    ASSERT_TRUE(editor.valid()) << ::GetLastError();
    const SageRun run = run_checked(dir.path());
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.err, "");
    const ExpectedLog log{
        .files = {read_block("export.txt", 1), unreadable_block("saving.txt", violation)},
        .entries = 1,
        .groups = {group_line("1001", "3", "2024", 1)},
        .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1)}};
    EXPECT_EQ(canonical(run.log), log.messages());
    EXPECT_EQ(summaries(dir.path()),
              (std::map<std::string, std::string>{
                  {"Zusammenfassung_1001_3_2024.txt", "1001;3;2024;a\r\n"}}));
  }
  const SageRun next = run_checked(dir.path());
  EXPECT_EQ(next.result.exit_status, 0);
  EXPECT_EQ(summaries(dir.path()), (std::map<std::string, std::string>{
                                       {"Zusammenfassung_1001_3_2024.txt", "1001;3;2024;a\r\n"},
                                       {"Zusammenfassung_1002_3_2024.txt", "1002;3;2024;b\r\n"}}));
}

// The run holds log.txt from before it waits for the lock to its end. Held
// while it waits (the test holds the byte of log.txt that runs lock), the
// file can be read, but deleting or renaming it fails with a sharing
// violation; the run then goes on with the same log.txt.
TEST(HeldFiles, LogTxtCannotBeDeletedOrRenamedWhileTheRunHoldsIt) {
  TempDir dir;
  write_file(dir.path() / "export.txt", "1001;3;2024;a\n");
  write_file(dir.path() / "log.txt", "an old log\n");
  const fs::path log = dir.path() / "log.txt";
  Handle lock_holder = open_shared(log, GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(lock_holder.valid()) << ::GetLastError();
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFE;
  at.OffsetHigh = 0x7FFFFFFF;
  ASSERT_TRUE(::LockFileEx(lock_holder.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                           0, 1, 0, &at));

  BackgroundRun run(dir.path(), {});
  ASSERT_EQ(run.err_until(WAITING), WAITING);
  EXPECT_EQ(read_file(log), "an old log\n") << "readable while held";
  EXPECT_FALSE(::DeleteFileW(log.c_str()));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(::MoveFileExW(log.c_str(), (dir.path() / "moved.txt").c_str(), 0));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  ASSERT_TRUE(::UnlockFileEx(lock_holder.get(), 0, 1, 0, &at));

  const RunResult result = run.finish();
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, WAITING);
  EXPECT_FALSE(fs::exists(dir.path() / "moved.txt"));
  EXPECT_EQ(read_file(log), result.out);
  const ExpectedLog expected{.files = {read_block("export.txt", 1)},
                             .entries = 1,
                             .groups = {group_line("1001", "3", "2024", 1)},
                             .written = {written_block("Zusammenfassung_1001_3_2024.txt", 1)}};
  EXPECT_EQ(canonical(messages(result.out)), expected.messages());
}

}  // namespace
}  // namespace test_support::e2e
