// CreateProcessW for the tests: the command line quoted for the C runtime,
// the standard streams on pipes of the child's own, and under wine the
// Unix descriptors that a start needs free kept out of its way.
#include <atomic>
#include <stdexcept>

#include "platform/utf16_win32.hpp"
#include "support/child_start_win32.hpp"
#include "support/run.hpp"

namespace test_support {
namespace {

using converter::platform::utf16::to_utf16;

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

std::wstring command_line_of(const std::vector<std::string>& argv) {
  std::wstring line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += L' ';
    append_quoted(line, i == 0 ? program_path(argv[0]) : to_utf16(argv[i]));
  }
  return line;
}

struct Pipe {
  HANDLE read = INVALID_HANDLE_VALUE;
  HANDLE write = INVALID_HANDLE_VALUE;
};

// A pipe for one output stream of a child: the child inherits the writing
// end, an ordinary synchronous handle as CreatePipe gives; the reading end
// stays here, opened for overlapped reads (which CreatePipe's cannot do),
// so that a StreamReader can cancel a read.
Pipe output_pipe() {
  static std::atomic<unsigned> made{0};
  const std::wstring name = L"\\\\.\\pipe\\converter-tests-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(made++);
  Pipe pipe;
  pipe.read = ::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0,
      nullptr);
  if (pipe.read == INVALID_HANDLE_VALUE) throw std::runtime_error("pipe failed");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  pipe.write = ::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inherit,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (pipe.write == INVALID_HANDLE_VALUE) {
    ::CloseHandle(pipe.read);
    throw std::runtime_error("pipe failed");
  }
  return pipe;
}

// The handles a child inherits, as a start attribute: exactly its standard
// handles, so that it never takes along an inheritable handle of this
// process that belongs to another child (a pipe's writing end, which would
// keep that pipe from ending).
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : m_handles(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    m_storage.resize(size);
    const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      throw std::runtime_error("no attribute list");
    }
    m_list = list;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(),
                                     m_handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      throw std::runtime_error("no handle list");
    }
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (m_list != nullptr) ::DeleteProcThreadAttributeList(m_list);
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return m_list; }

 private:
  std::vector<HANDLE> m_handles;  // the list points into it
  std::vector<char> m_storage;
  LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

// Under wine, a process runs in a Unix process of its own, and a start
// hands the new one its connection to the wine server on the lowest free
// Unix descriptor, and then puts /dev/null on descriptors 0 and 1. A start
// while 0 or 1 is free (the tests run with a standard stream closed:
// `wine converter_tests.exe 0<&-`) thus gives a child whose connection is
// gone: it ends at once ("wine client error:0: recvmsg: Socket operation on
// non-socket") and never writes its log. Wine reuses a free low number for
// its own descriptors now and then, and frees it again, so the check comes
// before each start; a free one of 0 to 2 is taken for good by a
// descriptor of NUL. Windows itself has neither the export nor the folder.
void take_free_standard_descriptors() {
  using HandleToFd = LONG(CDECL*)(HANDLE, unsigned, int*, unsigned*);
  static const auto handle_to_fd = reinterpret_cast<HandleToFd>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_server_handle_to_fd")));
  static std::atomic<bool> checks_work{true};
  if (handle_to_fd == nullptr || !checks_work) return;
  static const HANDLE null_device = ::CreateFileW(
      L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  for (int fd = 0; fd <= 2; ++fd) {
    // The wine process is this process: its /proc/self is ours.
    const std::wstring entry = program_path("/proc/self/fd/" + std::to_string(fd));
    if (::GetFileAttributesW(entry.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    int taken = -1;
    unsigned options = 0;
    if (handle_to_fd(null_device, GENERIC_READ, &taken, &options) != 0) return;
    // A new descriptor takes the lowest free number: above `fd` it was not
    // free after all, and the check cannot be trusted here.
    if (taken > fd) checks_work = false;
  }
}

}  // namespace

std::expected<StartedChild, std::string> start_child(const std::vector<std::string>& argv,
                                                     const std::filesystem::path& cwd) {
  std::wstring command_line = command_line_of(argv);
  take_free_standard_descriptors();
  const Pipe out = output_pipe();
  const Pipe err = output_pipe();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr);
  const InheritedHandles inherited({null_in, out.write, err.write});

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in;
  startup.StartupInfo.hStdOutput = out.write;
  startup.StartupInfo.hStdError = err.write;
  startup.lpAttributeList = inherited.list();
  PROCESS_INFORMATION process{};
  const std::wstring dir = cwd.wstring();
  // With no application name, CreateProcessW finds argv[0] on the PATH itself.
  const BOOL started = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                        dir.c_str(), &startup.StartupInfo, &process);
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

}  // namespace test_support
