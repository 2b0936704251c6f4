// Windows side of the process services: console writes, local time and the
// system's error texts from FormatMessageW.
#include <windows.h>

#include <time.h>

#include <algorithm>
#include <string>

#include "platform/system.hpp"
#include "platform/utf16_win32.hpp"

namespace converter::platform {
namespace {

bool write_bytes(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    if (!::WriteFile(handle, text.data(), want, &n, nullptr) || n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

// A console shows UTF-16 through WriteConsoleW whatever its code page is;
// WriteFile would have the bytes read in the console's (often OEM) code page.
bool write_console(HANDLE handle, std::string_view text) {
  const std::wstring wide = utf16::to_utf16(text);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    // Older consoles reject very long single writes; never split a pair.
    std::size_t take = std::min<std::size_t>(rest.size(), 8192);
    if (take < rest.size() && rest[take - 1] >= 0xD800 && rest[take - 1] <= 0xDBFF) --take;
    DWORD n = 0;
    if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(take), &n, nullptr) || n == 0) {
      return false;
    }
    rest.remove_prefix(n);
  }
  return true;
}

bool write_std(DWORD which, std::string_view text) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) return write_console(handle, text);
  // Redirected to a file or a pipe: the UTF-8 bytes go out unchanged.
  return write_bytes(handle, text);
}

IoErrorKind kind_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return IoErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
      return IoErrorKind::PermissionDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return IoErrorKind::ResourceBusy;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return IoErrorKind::AlreadyExists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return IoErrorKind::StorageFull;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME:
      return IoErrorKind::InvalidFilename;
    case ERROR_DIRECTORY:
      return IoErrorKind::NotADirectory;
    case ERROR_DIR_NOT_EMPTY:
      return IoErrorKind::DirectoryNotEmpty;
    case ERROR_WRITE_PROTECT:
      return IoErrorKind::ReadOnlyFilesystem;
    case ERROR_CANT_RESOLVE_FILENAME:
      return IoErrorKind::FilesystemLoop;
    case ERROR_INVALID_PARAMETER:
      return IoErrorKind::InvalidInput;
    case ERROR_FILE_TOO_LARGE:
      return IoErrorKind::FileTooLarge;
    case ERROR_OPERATION_ABORTED:
      return IoErrorKind::Interrupted;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return IoErrorKind::OutOfMemory;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return IoErrorKind::Unsupported;
    default:
      return IoErrorKind::Uncategorized;
  }
}

// The system's text for `code`. FormatMessageW ends its messages with CR LF
// (some with a blank before it); that line end is not part of the message.
std::string system_message(DWORD code) {
  wchar_t buffer[2048];
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buffer, sizeof buffer / sizeof buffer[0], nullptr);
  if (length == 0) return "Unknown system error " + std::to_string(code);
  std::wstring_view message(buffer, length);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'\t')) {
    message.remove_suffix(1);
  }
  return utf16::to_utf8(message);
}

}  // namespace

// Windows handle tables are per process and cost nothing extra per thread.
void stop_sharing_descriptors() {}

void prepare_process() {
  // Nothing to do: console output goes through WriteConsoleW, so the code
  // page needs no change, and a closed stream fails a write without a signal.
}

bool write_stdout(std::string_view text) {
  return write_std(STD_OUTPUT_HANDLE, text);
}
bool write_stderr(std::string_view text) {
  return write_std(STD_ERROR_HANDLE, text);
}

std::tm local_time(std::time_t when) {
  std::tm result{};
  ::localtime_s(&result, &when);
  return result;
}

IoError os_error(int code) {
  const auto system_code = static_cast<DWORD>(code);
  return IoError::os(code, kind_of(system_code), system_message(system_code));
}

IoError last_os_error() {
  return os_error(static_cast<int>(::GetLastError()));
}

}  // namespace converter::platform
