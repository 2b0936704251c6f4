// Windows side of the file-system seam: CreateFileW, ReadFile, WriteFile and
// FindFirstFileExW listings under the shared directory walk.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "platform/fs.hpp"
#include "platform/listing.hpp"
#include "platform/read_all.hpp"
#include "platform/system.hpp"
#include "platform/utf16_win32.hpp"

namespace converter::platform {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ReadFile and WriteFile take a DWORD count; stay well below it.
constexpr std::size_t max_chunk = 1u << 30;

// The wide name the system calls get. Beyond MAX_PATH the plain form fails
// unless the process opted into long paths, so long ones get the \\?\ form,
// which must be absolute and skips the usual normalisation.
std::wstring system_name(const Path& path) {
  std::wstring name = path.native();
  if (name.starts_with(L"\\\\?\\")) return name;
  // A relative name is limited together with the directory it is taken in.
  std::size_t length = name.size();
  if (path.is_relative()) length += ::GetCurrentDirectoryW(0, nullptr);
  if (length < MAX_PATH - 12) return name;
  const DWORD size = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return name;
  std::wstring full(size, L'\0');
  const DWORD used = ::GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  if (used == 0 || used >= size) return name;
  full.resize(used);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : m_handle(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (valid()) ::CloseHandle(m_handle);
  }
  bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
  HANDLE get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

HANDLE handle_of(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace

std::expected<std::string, IoError> read_whole_file(const Path& path) {
  // Full sharing: an export that another program still holds open for
  // writing is read anyway, as a POSIX open would.
  ScopedHandle file(::CreateFileW(system_name(path).c_str(), GENERIC_READ, share_all, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) return std::unexpected(last_os_error());
  LARGE_INTEGER file_size{};
  std::size_t expected = 0;
  if (::GetFileSizeEx(file.get(), &file_size) && file_size.QuadPart > 0) {
    expected = static_cast<std::size_t>(file_size.QuadPart);
  }
  return read_all(expected,
                  [&file](char* buffer, std::size_t size) -> std::expected<std::size_t, IoError> {
                    DWORD n = 0;
                    const DWORD want = static_cast<DWORD>(std::min(size, max_chunk));
                    if (::ReadFile(file.get(), buffer, want, &n, nullptr)) return n;
                    // A pipe in place of the file reports its end this way.
                    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
                    return std::unexpected(last_os_error());
                  });
}

bool exists(const Path& path) {
  const std::wstring name = system_name(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // GetFileAttributesW describes a link itself; opening it without
  // FILE_FLAG_OPEN_REPARSE_POINT follows it, so a dangling link fails here.
  ScopedHandle target(::CreateFileW(name.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return target.valid();
}

std::expected<OutputFile, IoError> OutputFile::create_or_truncate(const Path& path) {
  // Not CREATE_ALWAYS: it refuses an existing hidden or system file unless
  // the call repeats those attributes. OPEN_ALWAYS and cutting the file to
  // zero bytes replaces the content the same way and keeps the attributes.
  const HANDLE handle = ::CreateFileW(system_name(path).c_str(), GENERIC_WRITE, share_all, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
  if (!::SetEndOfFile(handle)) {
    IoError error = last_os_error();
    ::CloseHandle(handle);
    return std::unexpected(std::move(error));
  }
  return OutputFile(reinterpret_cast<std::intptr_t>(handle));
}

std::expected<void, IoError> OutputFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min(bytes.size(), max_chunk));
    if (!::WriteFile(handle_of(m_handle), bytes.data(), want, &n, nullptr)) {
      return std::unexpected(last_os_error());
    }
    if (n == 0) {
      return std::unexpected(
          IoError::simple(IoErrorKind::WriteZero, "failed to write whole buffer"));
    }
    bytes.remove_prefix(n);
  }
  return {};
}

std::expected<void, IoError> OutputFile::close() {
  // -1 is INVALID_HANDLE_VALUE, which CreateFileW never hands out as a file.
  if (m_handle == -1) return {};
  const HANDLE handle = handle_of(std::exchange(m_handle, -1));
  if (!::CloseHandle(handle)) return std::unexpected(last_os_error());
  return {};
}

// ---------------------------------------------------------------------------
// Directory listings

namespace {

// The listed type, never following a link: symbolic links, junctions and
// mount points all carry a name-surrogate reparse tag; other reparse points
// (deduplicated or cloud files, for instance) are what they look like.
void fill_type(DirEntry& entry, DWORD attributes, DWORD reparse_tag) {
  entry.is_symlink =
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
  entry.is_dir = !entry.is_symlink && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry.is_regular = !entry.is_symlink && !entry.is_dir;
}

bool is_dot_or_dot_dot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

struct Listing::Handle {
  Path dir;
  HANDLE find = INVALID_HANDLE_VALUE;  // invalid for a listing with no entries
  bool have_data = false;              // `data` holds an entry not yet handed out
  WIN32_FIND_DATAW data{};

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
  }
};

Listing::Listing(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
Listing::Listing(Listing&&) noexcept = default;
Listing& Listing::operator=(Listing&&) noexcept = default;
Listing::~Listing() = default;

std::expected<Listing, IoError> Listing::open(const Path& dir) {
  auto handle = std::make_unique<Handle>();
  handle->dir = dir;
  // FindExInfoBasic skips the short 8.3 names, which are never used here.
  // Unlike readdir, the first entry comes with the open.
  handle->find = ::FindFirstFileExW(system_name(dir / L"*").c_str(), FindExInfoBasic, &handle->data,
                                    FindExSearchNameMatch, nullptr, 0);
  if (handle->find == INVALID_HANDLE_VALUE) {
    // A drive root lists no "." and "..": nothing matched, nothing is wrong.
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) return std::unexpected(last_os_error());
  } else {
    handle->have_data = true;
  }
  return Listing(std::move(handle));
}

std::optional<std::expected<DirEntry, IoError>> Listing::next() {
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
    entry.path = h.dir / h.data.cFileName;
    entry.name = utf16::to_utf8(h.data.cFileName);
    // dwReserved0 holds the reparse tag when the entry is a reparse point.
    fill_type(entry, h.data.dwFileAttributes, h.data.dwReserved0);
    return entry;
  }
}

// The root's own type, as the listing of its parent would report it.
std::expected<DirEntry, IoError> root_entry(const Path& root) {
  DirEntry entry;
  entry.path = root;
  entry.name = utf16::to_utf8(root.filename().native());
  const std::wstring name = system_name(root);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_os_error());
  DWORD tag = 0;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // The tag is not among the attributes: open the reparse point itself.
    ScopedHandle self(::CreateFileW(name.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!self.valid() ||
        !::GetFileInformationByHandleEx(self.get(), FileAttributeTagInfo, &info, sizeof info)) {
      return std::unexpected(last_os_error());
    }
    tag = info.ReparseTag;
  }
  fill_type(entry, attributes, tag);
  return entry;
}

}  // namespace converter::platform
