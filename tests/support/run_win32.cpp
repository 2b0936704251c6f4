// Windows version of the test runner: the child's output and error streams
// on pipes, read by two threads, and a timeout that kills the child.
#include <windows.h>

#include "platform/utf16_win32.hpp"
#include "support/child_start_win32.hpp"
#include "support/run.hpp"

namespace test_support {

// SAGE_EXE is the build machine's path. Under wine a Unix path ("/work/...")
// would be taken relative to the current drive, so ask wine for its DOS name
// (Z:\work\...); real Windows has no such export and gets the path unchanged.
std::wstring program_path(const std::string& program) {
  using converter::platform::utf16::to_utf16;
  if (!program.starts_with("/")) return to_utf16(program);
  using ToDos = wchar_t*(CDECL*)(const char*);
  const auto to_dos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (to_dos != nullptr) {
    if (wchar_t* dos = to_dos(program.c_str())) {
      std::wstring result(dos);
      ::HeapFree(::GetProcessHeap(), 0, dos);
      return result;
    }
  }
  return to_utf16(program);
}

RunResult run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
              std::chrono::seconds timeout) {
  const auto started = start_child(argv, cwd);
  if (!started) {
    // As a POSIX shell reports a program it cannot start: status 127.
    RunResult failed;
    failed.exit_status = 127;
    failed.err = started.error();
    return failed;
  }
  StreamText out;
  StreamText err;
  std::optional<int> status;
  {
    StreamReader out_reader(started->out, started->process, out);
    StreamReader err_reader(started->err, started->process, err);
    status = exit_status_within(started->process, timeout);
    // The readers end with the child's last bytes.
  }
  ::CloseHandle(started->process);
  RunResult result;
  result.timed_out = !status;
  result.exit_status = status.value_or(-1);
  result.out = std::move(out.text);
  result.err = std::move(err.text);
  return result;
}

}  // namespace test_support
