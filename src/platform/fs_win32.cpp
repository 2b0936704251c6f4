// Windows side of the file-system seam: CreateFileW, ReadFile, WriteFile and
// FindFirstFileExW listings under the shared directory walk. Every name goes
// to the system in \\?\ form (see win32_path.hpp): a Directory is the full
// name of the directory, and its files and subdirectories are that name and
// theirs exactly as the listing reported them.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "case_fold.hpp"
#include "display_name.hpp"
#include "platform/file_errors.hpp"
#include "platform/file_id_win32.hpp"
#include "platform/fs.hpp"
#include "platform/listing.hpp"
#include "platform/output_cut_parts.hpp"
#include "platform/read_all.hpp"
#include "platform/run_lock_parts.hpp"
#include "platform/system.hpp"
#include "platform/utf16_win32.hpp"
#include "platform/win32_path.hpp"
#include "platform/write_all.hpp"

namespace converter::platform {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// An input while it is read: no other program may write it (its save fails
// or waits there), so that the text read is one version of the file, on a
// share too, whatever the client caches. It may still be renamed or
// deleted, which leaves the open file as it is. An export still open for
// writing elsewhere is not opened at all: ERROR_SHARING_VIOLATION, skipped.
constexpr DWORD SHARE_INPUT = FILE_SHARE_READ | FILE_SHARE_DELETE;
// log.txt while the run holds it: read by anyone, opened by a run that waits
// for the lock, but neither deleted nor renamed, so that its name reaches
// the locked file for the whole run.
constexpr DWORD SHARE_LOG = FILE_SHARE_READ | FILE_SHARE_WRITE;
// ReadFile and WriteFile take a DWORD count; stay well below it.
constexpr std::size_t MAX_CHUNK = 1u << 30;

// The text that `fill(buffer, size)` puts into a buffer of `size` units, for
// the calls that return the length written, or for a buffer too small the
// size needed (the final L'\0' included), or 0 when they fail: empty then.
template <class Fill>
std::wstring grown_to_fit(Fill fill) {
  std::wstring text(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = fill(text.data(), static_cast<DWORD>(text.size()));
    if (n == 0) return {};
    if (n < text.size()) {
      text.resize(n);
      return text;
    }
    text.resize(n);
  }
}

// The working directory's full name in \\?\ form. The tool never changes its
// working directory, so in a run this is built once; the test binary enters
// a fresh directory per test, so the system's current name is the key.
std::wstring working_directory() {
  static std::mutex mutex;
  static std::wstring current;
  static std::wstring extended;
  std::wstring name = grown_to_fit(
      [](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
  if (name.empty()) return {};
  const std::lock_guard lock(mutex);
  if (name != current) {
    extended = win32_path::extended(name, {}).value_or(name);
    current = std::move(name);
  }
  return extended;
}

// The \\?\ name that `path` is opened by: relative paths are taken in the
// working directory, and every name stays as it is.
std::wstring system_name(const Path& path) {
  const std::wstring& given = path.native();
  if (std::optional<std::wstring> name = win32_path::extended(given, working_directory())) {
    return std::move(*name);
  }
  // "D:x" on another drive: only the system knows that drive's directory.
  const DWORD size = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (size == 0) return given;
  std::wstring full(size, L'\0');
  const DWORD used = ::GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
  if (used == 0 || used >= size) return given;
  full.resize(used);
  return win32_path::extended(full, {}).value_or(given);
}

class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : m_handle(handle) {}
  ScopedHandle(ScopedHandle&& other) noexcept
      : m_handle(std::exchange(other.m_handle, INVALID_HANDLE_VALUE)) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      if (valid()) ::CloseHandle(m_handle);
      m_handle = std::exchange(other.m_handle, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (valid()) ::CloseHandle(m_handle);
  }
  bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
  HANDLE get() const { return m_handle; }
  HANDLE release() { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }

 private:
  HANDLE m_handle;
};

HANDLE handle_of(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

std::expected<BY_HANDLE_FILE_INFORMATION, IoError> information(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(last_os_error());
  return info;
}

// Size and time of last write (100 ns units since 1601) of a file's
// information.
ContentStamp stamp_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
          .modified = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                      info.ftLastWriteTime.dwLowDateTime};
}

std::atomic<FileIdQuery> g_file_id_query{FileIdQuery::System};

// The volume of every identity taken from a final path. A real identity on
// a volume of this serial number is taken from its path too, so that the
// two kinds never meet.
constexpr std::uint64_t PATH_VOLUME = 0x7061'7468'0000'0001u;

bool all_bytes_are(const unsigned char* bytes, std::size_t size, unsigned char value) {
  return std::all_of(bytes, bytes + size, [value](unsigned char b) { return b == value; });
}

// The 128-bit file id and volume serial number, as FileIdInfo reports them
// (ReFS ids need all 128 bits); where a file system does not answer that
// query, the 64-bit index of BY_HANDLE_FILE_INFORMATION. Unknown when the
// query fails, or when the id is all zero (FAT on some drivers, some network
// file systems) or all ones (FILE_INVALID_FILE_ID): such ids are the same
// for every file.
FileId system_id(HANDLE handle) {
  const FileIdQuery query = g_file_id_query.load(std::memory_order_relaxed);
  FILE_ID_INFO info{};
  bool answered = false;
  if (query == FileIdQuery::System) {
    answered = ::GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info);
  } else {
    answered = query == FileIdQuery::ReportZero;  // with the all-zero id in `info`
    ::SetLastError(ERROR_INVALID_FUNCTION);
  }
  if (answered) {
    const unsigned char* bytes = info.FileId.Identifier;
    constexpr std::size_t ID_BYTES = sizeof info.FileId.Identifier;
    if (all_bytes_are(bytes, ID_BYTES, 0) || all_bytes_are(bytes, ID_BYTES, 0xFF)) return {};
    FileId id{.volume = info.VolumeSerialNumber, .known = true};
    // Little-endian: the first half is the 64-bit index older calls report.
    std::memcpy(&id.index, bytes, sizeof id.index);
    std::memcpy(&id.index_high, bytes + sizeof id.index, sizeof id.index_high);
    return id;
  }
  switch (::GetLastError()) {
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_LEVEL:
      break;  // a file system (or a Windows) that does not know FileIdInfo
    default:
      return {};
  }
  BY_HANDLE_FILE_INFORMATION older{};
  if (query != FileIdQuery::System || !::GetFileInformationByHandle(handle, &older)) return {};
  const std::uint64_t index =
      (std::uint64_t{older.nFileIndexHigh} << 32) | std::uint64_t{older.nFileIndexLow};
  if (index == 0 || index == ~std::uint64_t{0}) return {};
  return {.volume = older.dwVolumeSerialNumber, .index = index, .known = true};
}

// `name` with every UTF-16 unit upper-cased as the file system folds names
// (see case_fold): by the tool's own table, so that no call into user32
// (CharUpperBuffW) loads it into every run.
std::wstring upper_cased(std::wstring name) {
  for (wchar_t& unit : name) {
    unit = static_cast<wchar_t>(case_fold::upper(static_cast<char16_t>(unit)));
  }
  return name;
}

// The normalized final path of `handle` (links resolved), folded; empty when
// the system cannot tell it.
std::wstring folded_final_path(HANDLE handle) {
  if (g_file_id_query.load(std::memory_order_relaxed) == FileIdQuery::FailWithFinalPath) return {};
  return upper_cased(grown_to_fit([handle](wchar_t* buffer, DWORD size) {
    return ::GetFinalPathNameByHandleW(handle, buffer, size,
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }));
}

// Two independent 64-bit FNV-1a hashes of the UTF-16 units: 128 bits, so that
// two different paths of one run share an identity by chance about never.
FileId path_id(const std::wstring& folded) {
  std::uint64_t low = 0xCBF29CE484222325u;
  std::uint64_t high = 0x84222325CBF29CE4u;
  for (const wchar_t unit : folded) {
    low = (low ^ static_cast<std::uint16_t>(unit)) * 0x100000001B3u;
    high = (high ^ static_cast<std::uint16_t>(unit)) * 0x100000001B3u;
    high ^= high >> 29;
  }
  return {.volume = PATH_VOLUME, .index_high = high, .index = low, .known = true};
}

// Which file `handle` reaches: the file system's id where it tells one,
// else the file's final path ignoring letter case (as NTFS compares names;
// a hard link then counts as a file of its own), else unknown, which equals
// nothing. Every identity of the walk and the writer comes from here.
FileId identity(HANDLE handle) {
  FileId id = system_id(handle);
  if (id.known && id.volume != PATH_VOLUME) return id;
  const std::wstring folded = folded_final_path(handle);
  if (folded.empty()) return {};
  return path_id(folded);
}

// True for a symbolic link, junction or mount point: their reparse tags are
// name surrogates. Wine lists a POSIX symbolic link as a reparse point with
// tag 0, which no Windows reparse point carries (the value is reserved).
// Other reparse points (deduplicated or cloud files, for instance) are what
// they look like.
bool is_link(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (IsReparseTagNameSurrogate(reparse_tag) || reparse_tag == 0);
}

// The reparse tag of the reparse point `handle` was opened on.
std::expected<DWORD, IoError> reparse_tag(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    return std::unexpected(last_os_error());
  }
  return info.ReparseTag;
}

// An open file or directory and what the system knows of it.
struct Opened {
  ScopedHandle handle;
  BY_HANDLE_FILE_INFORMATION info;
};

std::expected<Opened, IoError> open_existing(const std::wstring& name, DWORD access, DWORD flags,
                                             DWORD share = SHARE_ALL) {
  ScopedHandle handle(
      ::CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!handle.valid()) return std::unexpected(last_os_error());
  auto info = information(handle.get());
  if (!info) return std::unexpected(std::move(info.error()));
  return Opened{std::move(handle), *info};
}

// A link found where a file or subdirectory was listed is not followed: the
// error is a loop, as an open that must not follow links reports on POSIX.
IoError link_error() {
  return os_error(ERROR_CANT_RESOLVE_FILENAME);
}

}  // namespace

void set_file_id_query(FileIdQuery query) {
  g_file_id_query.store(query, std::memory_order_relaxed);
}

Path path_from_utf8(std::string_view text) {
  return Path(native_from_utf8(text));
}

Path::string_type native_from_utf8(std::string_view text) {
  return utf16::to_utf16(text);
}

std::string path_to_utf8_lossy(const Path& path) {
  return display_name(utf16::to_utf8(path.native()));
}

// ---------------------------------------------------------------------------
// Input files

void InputHandle::close() noexcept {
  if (m_handle != -1) ::CloseHandle(handle_of(std::exchange(m_handle, -1)));
}

std::expected<std::string, IoError> InputHandle::read_whole() {
  const HANDLE file = handle_of(m_handle);
  return read_unchanged(
      m_at_open,
      [file](char* buffer, std::size_t wanted) noexcept -> std::expected<std::size_t, int> {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min(wanted, MAX_CHUNK));
        if (::ReadFile(file, buffer, chunk, &n, nullptr)) return n;
        return std::unexpected(static_cast<int>(::GetLastError()));
      },
      [file]() -> std::expected<ContentStamp, IoError> {
        auto info = information(file);
        if (!info) return std::unexpected(std::move(info.error()));
        return stamp_of(*info);
      });
}

// ---------------------------------------------------------------------------
// Summary and log files

namespace {

std::expected<std::intptr_t, IoError> open_output(const Path& path, DWORD disposition, DWORD flags,
                                                  DWORD share = SHARE_ALL) {
  const HANDLE handle = ::CreateFileW(system_name(path).c_str(), GENERIC_WRITE, share, nullptr,
                                      disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
  return reinterpret_cast<std::intptr_t>(handle);
}

}  // namespace

std::expected<OutputFile, IoError> OutputFile::create_new(const Path& path) {
  auto handle = open_output(path, CREATE_NEW, 0);
  if (handle) return OutputFile(*handle);
  // A directory by that name fails with another code than a file does: the
  // name is taken either way.
  if (::GetFileAttributesW(system_name(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
    return std::unexpected(os_error(ERROR_FILE_EXISTS));
  }
  return std::unexpected(std::move(handle.error()));
}

std::expected<OutputFile, IoError> OutputFile::open_existing(const Path& path) {
  auto handle = open_output(path, OPEN_EXISTING, 0);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return OutputFile(*handle);
}

// Not CREATE_ALWAYS: it refuses an existing hidden or system file unless the
// call repeats those attributes. OPEN_ALWAYS and cutting the file to zero
// bytes replaces the content the same way and keeps the attributes.
std::expected<OutputFile, IoError> OutputFile::open_for_replace(const Path& path) {
  auto handle = open_output(path, OPEN_ALWAYS, 0);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return OutputFile(*handle);
}

std::expected<OutputFile, IoError> OutputFile::open_own(const Path& path) {
  // The reparse point itself, never what it leads to: it is refused below.
  auto opened = open_output(path, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, SHARE_LOG);
  if (!opened) return std::unexpected(std::move(opened.error()));
  OutputFile file(*opened);
  const HANDLE handle = handle_of(file.m_handle);
  auto info = information(handle);
  if (!info) return std::unexpected(std::move(info.error()));
  if ((info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::unexpected(link_error());
  }
  if (::GetFileType(handle) != FILE_TYPE_DISK) return std::unexpected(not_a_regular_file());
  if (info->nNumberOfLinks != 1) return std::unexpected(has_other_names());
  return file;
}

// Never an error: an identity the system cannot tell is unknown instead,
// which refuses no summary.
std::expected<FileId, IoError> OutputFile::id() const {
  return identity(handle_of(m_handle));
}

std::expected<void, IoError> OutputFile::truncate(std::uint64_t size) {
  const HANDLE handle = handle_of(m_handle);
  if (::GetFileType(handle) != FILE_TYPE_DISK) return {};
  LARGE_INTEGER current{};
  if (!::GetFileSizeEx(handle, &current)) return std::unexpected(last_os_error());
  if (static_cast<std::uint64_t>(current.QuadPart) <= size) return {};
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) {
    return std::unexpected(last_os_error());
  }
  return {};
}

namespace cut_parts {

std::expected<std::intptr_t, IoError> open_again(const Path& path, OutputFile::Links links) {
  // FILE_FLAG_OPEN_REPARSE_POINT: a link in the name's place is opened
  // itself, and its identity is not the file's.
  return open_output(path, OPEN_EXISTING,
                     links == OutputFile::Links::NotFollowed ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
}

// Windows cuts a file through any handle that may write it (SetEndOfFile);
// a second handle of the same file object keeps the contract of the part.
std::expected<std::intptr_t, IoError> emptied_again(std::intptr_t handle) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  const HANDLE process = ::GetCurrentProcess();
  if (!::DuplicateHandle(process, handle_of(handle), process, &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return std::unexpected(last_os_error());
  }
  ScopedHandle emptied(copy);
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(copy, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(copy)) {
    return std::unexpected(last_os_error());
  }
  return reinterpret_cast<std::intptr_t>(emptied.release());
}

}  // namespace cut_parts

std::expected<std::size_t, int> write_some(std::intptr_t handle, std::string_view bytes) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min(bytes.size(), MAX_CHUNK));
  if (!::WriteFile(handle_of(handle), bytes.data(), want, &n, nullptr)) {
    return std::unexpected(static_cast<int>(::GetLastError()));
  }
  return n;
}

// Windows handle tables are per process and cost nothing extra per thread.
void OutputFile::take_own_descriptor_table() const {}

std::expected<void, IoError> OutputFile::close() {
  // -1 is INVALID_HANDLE_VALUE, never the handle of an open file.
  if (m_handle == -1) return {};
  const HANDLE handle = handle_of(std::exchange(m_handle, -1));
  if (!::CloseHandle(handle)) return std::unexpected(last_os_error());
  return {};
}

// ---------------------------------------------------------------------------
// The run's lock

namespace {

// One byte far beyond any end of file: the lock keeps other runs out, but
// never another program that reads or writes the log (a locked range would
// refuse their reads and writes there). The POSIX build locks the same byte
// (fs_posix.cpp).
constexpr DWORD LOCK_OFFSET_LOW = 0xFFFFFFFE;
constexpr DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFF;

OVERLAPPED lock_position() {
  OVERLAPPED at{};
  at.Offset = LOCK_OFFSET_LOW;
  at.OffsetHigh = LOCK_OFFSET_HIGH;
  return at;
}

bool lock_range(HANDLE handle, DWORD flags) {
  OVERLAPPED at = lock_position();
  return ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at) != 0;
}

// The folder's name as the system resolves it, in upper case, as the
// mutex's name: every run in that folder on this machine names the same
// mutex, whatever name it was started by.
std::wstring folder_lock_name(const Path& folder) {
  const std::wstring name = system_name(folder);
  ScopedHandle handle(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  std::wstring lock_path = handle.valid() ? folded_final_path(handle.get()) : std::wstring();
  if (lock_path.empty()) lock_path = upper_cased(name);
  // Mutex names may not hold a backslash and are at most MAX_PATH long: the
  // name's hash stands for it.
  const FileId id = path_id(lock_path);
  wchar_t text[80];
  ::swprintf(text, 80, L"Local\\qel_converter_sage-%016llx%016llx",
             static_cast<unsigned long long>(id.index_high),
             static_cast<unsigned long long>(id.index));
  return text;
}

}  // namespace

namespace lock_parts {

// A named mutex: the system hands it on when its owner ends, however it
// ends, and nothing of it stays on the disk. It reaches the runs on this
// machine only, not those of other machines in a shared folder: the byte
// does. -1 where it cannot be made or waited for.
std::intptr_t lock_folder(const Path& folder, WaitingOnce& waiting) {
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, folder_lock_name(folder).c_str());
  if (mutex == nullptr) return -1;
  DWORD result = ::WaitForSingleObject(mutex, 0);
  if (result == WAIT_TIMEOUT) {
    waiting();
    result = ::WaitForSingleObject(mutex, INFINITE);
  }
  // WAIT_ABANDONED: the run that held it ended without letting go; it is
  // this run's now all the same.
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
    ::CloseHandle(mutex);
    return -1;
  }
  return reinterpret_cast<std::intptr_t>(mutex);
}

void unlock_folder(std::intptr_t held) {
  const HANDLE mutex = handle_of(held);
  ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
}

bool lock_byte(std::intptr_t handle, WaitingOnce& waiting) {
  if (lock_range(handle_of(handle), LOCKFILE_FAIL_IMMEDIATELY)) return true;
  const DWORD code = ::GetLastError();
  if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) return false;
  waiting();
  return lock_range(handle_of(handle), 0);
}

// A closed handle's locks go only when the system gets to them: the byte is
// let go at once, so that the next try is not kept waiting for it.
void unlock_byte(std::intptr_t handle) {
  OVERLAPPED at = lock_position();
  ::UnlockFileEx(handle_of(handle), 0, 1, 0, &at);
}

bool name_reaches(const Path& log, std::intptr_t handle) {
  ScopedHandle named(::CreateFileW(
      system_name(log).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!named.valid()) {
    const DWORD code = ::GetLastError();
    return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
  }
  const FileId open = identity(handle_of(handle));
  const FileId now = identity(named.get());
  return !open.known || !now.known || open == now;
}

}  // namespace lock_parts

// ---------------------------------------------------------------------------
// Directories of the walk

namespace {

// Hidden and system together mark Windows' own folders ($RECYCLE.BIN,
// System Volume Information): exports deleted into the Recycle Bin must not
// come back in the summaries, and the others hold no exports.
constexpr DWORD SYSTEM_FOLDER =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The listed type, never following a link. A system folder is typed as a
// link: the walk neither enters nor mentions it.
DirEntry::Type type_of(DWORD attributes, DWORD reparse_tag) {
  if (is_link(attributes, reparse_tag)) return DirEntry::Type::Link;
  if ((attributes & SYSTEM_FOLDER) == SYSTEM_FOLDER) return DirEntry::Type::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return DirEntry::Type::Directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return DirEntry::Type::Other;
  return DirEntry::Type::File;
}

// Directories are opened for their attributes only; FILE_FLAG_BACKUP_SEMANTICS
// is what lets CreateFileW open a directory at all.
constexpr DWORD DIRECTORY_FLAGS = FILE_FLAG_BACKUP_SEMANTICS;

}  // namespace

struct Directory::Handle {
  std::wstring name;  // the directory's full \\?\ name
  FileId id;
  HANDLE find = INVALID_HANDLE_VALUE;  // invalid for a listing with no entries
  bool have_data = false;              // `data` holds an entry not yet handed out
  WIN32_FIND_DATAW data{};

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
  }

  // Starts the listing of the directory that `opened` reached at `name`.
  static std::expected<std::unique_ptr<Handle>, IoError> list(std::wstring name,
                                                              const Opened& opened) {
    if ((opened.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::unexpected(os_error(ERROR_DIRECTORY));
    }
    auto handle = std::make_unique<Handle>();
    handle->name = std::move(name);
    handle->id = identity(opened.handle.get());
    // FindExInfoBasic skips the short 8.3 names, which are never used here.
    // Unlike readdir, the first entry comes with the open.
    handle->find =
        ::FindFirstFileExW(win32_path::child(handle->name, L"*").c_str(), FindExInfoBasic,
                           &handle->data, FindExSearchNameMatch, nullptr, 0);
    if (handle->find == INVALID_HANDLE_VALUE) {
      // A drive root lists no "." and "..": nothing matched, nothing is wrong.
      if (::GetLastError() != ERROR_FILE_NOT_FOUND) return std::unexpected(last_os_error());
    } else {
      handle->have_data = true;
    }
    return handle;
  }
};

Directory::Directory(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;
Directory::~Directory() = default;

std::expected<Directory, IoError> Directory::open_root(const Path& root) {
  // The working directory may itself be a junction, a directory link or a
  // mounted folder: the root is entered whatever it is, so it is opened the
  // way a plain open follows a link.
  std::wstring name = system_name(root);
  auto opened = open_existing(name, FILE_READ_ATTRIBUTES, DIRECTORY_FLAGS);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto handle = Handle::list(std::move(name), *opened);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return Directory(std::move(*handle));
}

std::expected<Directory, IoError> Directory::open_subdirectory(const Path& name) const {
  std::wstring full = win32_path::child(m_handle->name, name.native());
  auto opened =
      open_existing(full, FILE_READ_ATTRIBUTES, DIRECTORY_FLAGS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if ((opened->info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    auto tag = reparse_tag(opened->handle.get());
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (is_link(opened->info.dwFileAttributes, *tag)) return std::unexpected(link_error());
  }
  auto handle = Handle::list(std::move(full), *opened);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return Directory(std::move(*handle));
}

std::expected<Directory, IoError> Directory::open_parent() const {
  std::optional<std::wstring> name = win32_path::parent(m_handle->name);
  if (!name) return std::unexpected(os_error(ERROR_PATH_NOT_FOUND));
  auto opened = open_existing(*name, FILE_READ_ATTRIBUTES, DIRECTORY_FLAGS);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto handle = Handle::list(std::move(*name), *opened);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return Directory(std::move(*handle));
}

std::expected<FileId, IoError> Directory::id() const {
  return m_handle->id;
}

std::optional<FileId> Directory::listed_id(const Path& name) const {
  // Opened for its attributes only, which a file that cannot be read allows.
  auto opened =
      open_existing(win32_path::child(m_handle->name, name.native()), FILE_READ_ATTRIBUTES,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (!opened) return std::nullopt;
  return identity(opened->handle.get());
}

std::expected<InputHandle, IoError> Directory::open_file(const Path& name) const {
  const std::wstring full = win32_path::child(m_handle->name, name.native());
  // The reparse point itself, not what it leads to: a link that replaced the
  // file since it was listed is refused below. FILE_FLAG_BACKUP_SEMANTICS
  // opens a directory too, so that it is reported as one.
  constexpr DWORD INPUT_FLAGS =
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;
  auto opened = open_existing(full, GENERIC_READ, INPUT_FLAGS, SHARE_INPUT);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const DWORD attributes = opened->info.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(is_a_directory());
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    auto tag = reparse_tag(opened->handle.get());
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (is_link(attributes, *tag)) return std::unexpected(link_error());
    // A deduplicated or cloud file opened as a reparse point bypasses the
    // driver that supplies its content: open it again the usual way, and
    // only if it is still the same file.
    auto usual = open_existing(full, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN, SHARE_INPUT);
    if (!usual) return std::unexpected(std::move(usual.error()));
    if (identity(usual->handle.get()) != identity(opened->handle.get())) {
      return std::unexpected(os_error(ERROR_FILE_NOT_FOUND));
    }
    opened = std::move(usual);
  }
  if (::GetFileType(opened->handle.get()) != FILE_TYPE_DISK) {
    return std::unexpected(not_a_regular_file());
  }
  const FileId id = identity(opened->handle.get());
  const ContentStamp at_open = stamp_of(opened->info);
  return InputHandle(reinterpret_cast<std::intptr_t>(opened->handle.release()), id, at_open);
}

std::optional<std::expected<DirEntry, IoError>> Directory::next_entry() {
  Handle& h = *m_handle;
  while (true) {
    if (!h.have_data) {
      if (h.find == INVALID_HANDLE_VALUE) return std::nullopt;
      if (!::FindNextFileW(h.find, &h.data)) {
        if (::GetLastError() == ERROR_NO_MORE_FILES) return std::nullopt;
        return std::unexpected(last_os_error());
      }
    }
    h.have_data = false;
    if (is_dot_or_dot_dot(h.data.cFileName)) continue;
    DirEntry entry;
    entry.native = h.data.cFileName;
    entry.name = display_name(utf16::to_utf8(h.data.cFileName));
    // dwReserved0 holds the reparse tag when the entry is a reparse point.
    entry.type = type_of(h.data.dwFileAttributes, h.data.dwReserved0);
    return entry;
  }
}

bool is_out_of_handles(const IoError& error) {
  if (!error.is_os_error()) return false;
  switch (error.code()) {
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NO_MORE_SEARCH_HANDLES:
    // How the system reports a handle table it cannot grow.
    case ERROR_NO_SYSTEM_RESOURCES:
      return true;
    default:
      return false;
  }
}

}  // namespace converter::platform
