// Windows version of the test runner: CreateProcessW with the output and error
// streams on pipes, read by two threads, and a timeout that kills the child.
#include <windows.h>

#include <stdexcept>
#include <thread>

#include "platform/utf16_win32.hpp"
#include "support/child_start_win32.hpp"
#include "support/run.hpp"

namespace test_support {
namespace {

using converter::platform::utf16::to_utf16;

}  // namespace

// SAGE_EXE is the build machine's path. Under wine a Unix path ("/work/...")
// would be taken relative to the current drive, so ask wine for its DOS name
// (Z:\work\...); real Windows has no such export and gets the path unchanged.
std::wstring program_path(const std::string& program) {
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

namespace {

// One argument quoted the way the C runtime splits a command line:
// backslashes are literal unless they precede a double quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

Pipe inheritable_pipe() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Pipe pipe;
  if (!::CreatePipe(&pipe.read, &pipe.write, &inherit, 0)) throw std::runtime_error("pipe failed");
  // Only the child's end is inherited.
  ::SetHandleInformation(pipe.read, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

void drain(HANDLE handle, std::string& into) {
  char buffer[65536];
  DWORD n = 0;
  while (::ReadFile(handle, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
}

}  // namespace

std::expected<StartedChild, std::string> start_child(const std::vector<std::string>& argv,
                                                     const std::filesystem::path& cwd) {
  std::wstring command_line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) command_line += L' ';
    append_quoted(command_line, i == 0 ? program_path(argv[0]) : to_utf16(argv[i]));
  }
  const Pipe out = inheritable_pipe();
  const Pipe err = inheritable_pipe();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = out.write;
  startup.hStdError = err.write;
  PROCESS_INFORMATION process{};
  const std::wstring dir = cwd.wstring();
  // With no application name, CreateProcessW finds argv[0] on the PATH itself.
  const BOOL started = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, dir.c_str(), &startup, &process);
  const DWORD start_error = ::GetLastError();
  // The child holds its own copies now; ours would keep the pipes from ending.
  ::CloseHandle(out.write);
  ::CloseHandle(err.write);
  ::CloseHandle(null_in);
  if (!started) {
    ::CloseHandle(out.read);
    ::CloseHandle(err.read);
    return std::unexpected("cannot start " + argv[0] + ": error " + std::to_string(start_error) +
                           "\n");
  }
  ::CloseHandle(process.hThread);
  return StartedChild{process.hProcess, out.read, err.read};
}

std::optional<int> exit_status_within(HANDLE process, std::chrono::milliseconds timeout) {
  if (::WaitForSingleObject(process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
    return std::nullopt;
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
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
  const StartedChild child = *started;
  RunResult result;
  std::thread out_reader(drain, child.out, std::ref(result.out));
  std::thread err_reader(drain, child.err, std::ref(result.err));
  const std::optional<int> status = exit_status_within(child.process, timeout);
  out_reader.join();
  err_reader.join();
  ::CloseHandle(child.out);
  ::CloseHandle(child.err);
  ::CloseHandle(child.process);
  result.timed_out = !status;
  result.exit_status = status.value_or(-1);
  return result;
}

}  // namespace test_support
