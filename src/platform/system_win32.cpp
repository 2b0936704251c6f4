// Windows side of the process services: console writes, local time and the
// system's error texts from FormatMessageW.
#include <windows.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "platform/system.hpp"
#include "platform/utf16_win32.hpp"
#include "platform/write_all.hpp"

// Codes of the Windows SDK that mingw-w64's headers lack.
#ifndef ERROR_VIRUS_INFECTED
#define ERROR_VIRUS_INFECTED 225L
#endif
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

namespace converter::platform {
namespace {

// Older consoles reject very long single writes.
constexpr std::size_t MAX_CONSOLE_CHUNK = 8192;

// A console shows UTF-16 through WriteConsoleW whatever its code page is;
// WriteFile would have the bytes read in the console's (often OEM) code page.
bool write_console(HANDLE handle, std::string_view text) {
  const std::wstring wide = utf16::to_utf16(text);
  const auto write_piece = [handle](std::wstring_view rest) -> std::expected<std::size_t, int> {
    // Never split a surrogate pair.
    std::size_t take = std::min(rest.size(), MAX_CONSOLE_CHUNK);
    if (take < rest.size() && rest[take - 1] >= 0xD800 && rest[take - 1] <= 0xDBFF) --take;
    DWORD n = 0;
    if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(take), &n, nullptr)) {
      return std::unexpected(static_cast<int>(::GetLastError()));
    }
    return n;
  };
  return write_all(std::wstring_view(wide), write_piece).has_value();
}

// Only a console's handles have a console mode; a file, a pipe or NUL in
// the place of a standard stream has none.
bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

bool write_std(DWORD which, std::string_view text) noexcept {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  // Only the console's UTF-16 copy and a failure's error value take memory.
  try {
    if (is_console(handle)) return write_console(handle, text);
    // Redirected to a file or a pipe: the UTF-8 bytes go out unchanged.
    return write_all(reinterpret_cast<std::intptr_t>(handle), text).has_value();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Every Windows error code with a kind of its own; all others are
// Uncategorized. The one table the whole tool maps system errors through.
struct CodeKind {
  DWORD code;
  IoErrorKind kind;
};
constexpr CodeKind KIND_OF_CODE[] = {
    {ERROR_FILE_NOT_FOUND, IoErrorKind::NotFound},
    {ERROR_PATH_NOT_FOUND, IoErrorKind::NotFound},
    // A drive letter that names no drive, e.g. an unplugged USB stick's.
    {ERROR_INVALID_DRIVE, IoErrorKind::NotFound},
    {ERROR_BAD_NETPATH, IoErrorKind::NotFound},
    {ERROR_BAD_NET_NAME, IoErrorKind::NotFound},
    {ERROR_ACCESS_DENIED, IoErrorKind::PermissionDenied},
    {ERROR_PRIVILEGE_NOT_HELD, IoErrorKind::PermissionDenied},
    // The system refuses the file as such, e.g. a cloud placeholder whose
    // provider cannot hand it out: the user cannot open it either.
    {ERROR_CANT_ACCESS_FILE, IoErrorKind::PermissionDenied},
    // A virus scanner blocked the file.
    {ERROR_VIRUS_INFECTED, IoErrorKind::PermissionDenied},
    {ERROR_SHARING_VIOLATION, IoErrorKind::ResourceBusy},
    {ERROR_LOCK_VIOLATION, IoErrorKind::ResourceBusy},
    {ERROR_BUSY, IoErrorKind::ResourceBusy},
    // Another program maps the file into memory (an editor or viewer holding a
    // summary open); it cannot be truncated or replaced until that ends.
    {ERROR_USER_MAPPED_FILE, IoErrorKind::ResourceBusy},
    // A drive without its medium, or one still waking up: a later run may work.
    {ERROR_NOT_READY, IoErrorKind::ResourceBusy},
    {ERROR_FILE_EXISTS, IoErrorKind::AlreadyExists},
    {ERROR_ALREADY_EXISTS, IoErrorKind::AlreadyExists},
    {ERROR_DISK_FULL, IoErrorKind::StorageFull},
    {ERROR_HANDLE_DISK_FULL, IoErrorKind::StorageFull},
    {ERROR_DISK_QUOTA_EXCEEDED, IoErrorKind::StorageFull},
    {ERROR_INVALID_NAME, IoErrorKind::InvalidFilename},
    {ERROR_FILENAME_EXCED_RANGE, IoErrorKind::InvalidFilename},
    {ERROR_BAD_PATHNAME, IoErrorKind::InvalidFilename},
    {ERROR_DIRECTORY, IoErrorKind::NotADirectory},
    {ERROR_DIR_NOT_EMPTY, IoErrorKind::DirectoryNotEmpty},
    {ERROR_WRITE_PROTECT, IoErrorKind::ReadOnlyFilesystem},
    {ERROR_CANT_RESOLVE_FILENAME, IoErrorKind::FilesystemLoop},
    {ERROR_INVALID_PARAMETER, IoErrorKind::InvalidInput},
    {ERROR_FILE_TOO_LARGE, IoErrorKind::FileTooLarge},
    {ERROR_OPERATION_ABORTED, IoErrorKind::Interrupted},
    {ERROR_NOT_ENOUGH_MEMORY, IoErrorKind::OutOfMemory},
    {ERROR_OUTOFMEMORY, IoErrorKind::OutOfMemory},
    {ERROR_NO_SYSTEM_RESOURCES, IoErrorKind::OutOfMemory},
    {ERROR_COMMITMENT_LIMIT, IoErrorKind::OutOfMemory},
    {ERROR_INVALID_FUNCTION, IoErrorKind::Unsupported},
    {ERROR_NOT_SUPPORTED, IoErrorKind::Unsupported},
    {ERROR_CALL_NOT_IMPLEMENTED, IoErrorKind::Unsupported},
    // The connection to a file server broke while the run used it.
    {ERROR_NETNAME_DELETED, IoErrorKind::NetworkDown},
    {ERROR_UNEXP_NET_ERR, IoErrorKind::NetworkDown},
    {ERROR_NO_NETWORK, IoErrorKind::NetworkDown},
    {ERROR_NETWORK_UNREACHABLE, IoErrorKind::NetworkDown},
};

IoErrorKind kind_of(DWORD code) {
  for (const CodeKind& entry : KIND_OF_CODE) {
    if (entry.code == code) return entry.kind;
  }
  return IoErrorKind::Uncategorized;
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

void prepare_process() {
  // Nothing to do: console output goes through WriteConsoleW, so the code
  // page needs no change, and a closed stream fails a write without a signal.
}

bool write_stdout(std::string_view text) noexcept {
  return write_std(STD_OUTPUT_HANDLE, text);
}
bool write_stderr(std::string_view text) noexcept {
  return write_std(STD_ERROR_HANDLE, text);
}

// The C runtime's localtime_s follows the TZ variable when one is set, and a
// Cygwin or MSYS shell sets it to names the runtime misreads (Europe/Berlin
// counts as UTC, CET-1CEST gets US daylight-saving dates). The stamps follow
// the time zone Windows is set to instead, whatever the environment holds.
std::tm local_time(std::time_t when) {
  // FILETIME counts 100 ns steps since 1601-01-01 UTC.
  constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;
  constexpr std::int64_t UNIX_EPOCH_TICKS = 116'444'736'000'000'000;
  constexpr std::int64_t EARLIEST = -UNIX_EPOCH_TICKS / TICKS_PER_SECOND;
  constexpr std::int64_t LATEST = (INT64_MAX - UNIX_EPOCH_TICKS) / TICKS_PER_SECOND;
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  bool converted = false;
  if (when >= EARLIEST && when <= LATEST) {
    ULARGE_INTEGER ticks{};
    ticks.QuadPart = static_cast<ULONGLONG>(static_cast<std::int64_t>(when) * TICKS_PER_SECOND +
                                            UNIX_EPOCH_TICKS);
    const FILETIME file_time{ticks.LowPart, ticks.HighPart};
    converted = ::FileTimeToSystemTime(&file_time, &utc) &&
                ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
  }
  if (!converted) {
    // Outside what Windows can convert (before 1601 or past 30827): the C
    // runtime's UTC form is the best that is left.
    std::tm result{};
    ::gmtime_s(&result, &when);
    return result;
  }
  static constexpr int DAYS_BEFORE_MONTH[] = {0,   31,  59,  90,  120, 151,
                                              181, 212, 243, 273, 304, 334};
  const bool leap = (local.wYear % 4 == 0 && local.wYear % 100 != 0) || local.wYear % 400 == 0;
  std::tm result{};
  result.tm_year = local.wYear - 1900;
  result.tm_mon = local.wMonth - 1;
  result.tm_mday = local.wDay;
  result.tm_hour = local.wHour;
  result.tm_min = local.wMinute;
  result.tm_sec = local.wSecond;
  result.tm_wday = local.wDayOfWeek;
  result.tm_yday =
      DAYS_BEFORE_MONTH[result.tm_mon] + result.tm_mday - 1 + (leap && result.tm_mon > 1 ? 1 : 0);
  result.tm_isdst = -1;  // Windows' conversion does not say; no caller needs it
  return result;
}

ConsoleFacts console_facts() {
  ConsoleFacts facts;
  DWORD processes[2];
  facts.alone_on_console = ::GetConsoleProcessList(processes, 2) == 1;
  facts.input_is_console = is_console(::GetStdHandle(STD_INPUT_HANDLE));
  facts.error_is_console = is_console(::GetStdHandle(STD_ERROR_HANDLE));
  // From user32, loaded only here: every other run does without it, and
  // with it a start would set up the window system for nothing.
  const HMODULE user32 = ::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (user32 == nullptr) return facts;
  using GetStation = HWINSTA(WINAPI*)();
  using GetInformation = BOOL(WINAPI*)(HANDLE, int, PVOID, DWORD, LPDWORD);
  const auto get_station = reinterpret_cast<GetStation>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "GetProcessWindowStation")));
  const auto get_information = reinterpret_cast<GetInformation>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "GetUserObjectInformationW")));
  const HWINSTA station = get_station != nullptr ? get_station() : nullptr;
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  facts.desktop_visible = station != nullptr && get_information != nullptr &&
                          get_information(station, UOI_FLAGS, &flags, sizeof flags, &needed) &&
                          (flags.dwFlags & WSF_VISIBLE) != 0;
  ::FreeLibrary(user32);
  return facts;
}

void wait_for_enter() {
  // Ctrl+C ends the wait like Enter, instead of ending the process with
  // another exit status: the read then fails.
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  // Keys pressed while the run worked must not close the window unread;
  // those pressed once the prompt shows count.
  ::FlushConsoleInputBuffer(input);
  write_stderr("Press Enter to close this window.\n");
  wchar_t typed[64];
  DWORD n = 0;
  // A closed window ends the process from outside; a failed read ends the
  // wait here.
  while (::ReadConsoleW(input, typed, 64, &n, nullptr) && n > 0) {
    // Enter reads as CR LF, or as LF alone where the console is a terminal.
    if (std::find_if(typed, typed + n, [](wchar_t c) { return c == L'\r' || c == L'\n'; }) !=
        typed + n) {
      return;
    }
  }
}

IoError os_error(int code) {
  const auto system_code = static_cast<DWORD>(code);
  return IoError::os(code, kind_of(system_code), system_message(system_code));
}

IoError last_os_error() {
  return os_error(static_cast<int>(::GetLastError()));
}

}  // namespace converter::platform
