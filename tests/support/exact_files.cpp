/*
 * Creates, reads and lists files below one root directory without letting the system alter their
 * names. Every access turns its relative name into a full one with system_name(); Windows then
 * uses the wide Win32 calls, other systems the ordinary file functions. write() and
 * make_directory() first record the top-level name through remember(), and the Windows destructor
 * removes the recorded names with remove_tree().
 */
#include "support/exact_files.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "support/files.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/utf16_win32.hpp"
#endif

namespace test_support {
namespace {

// The first name of `relative` ("a" of "a/b.txt").
std::string_view top_name(std::string_view relative) {
  // Without a slash find() gives npos, and substr() then returns the whole name.
  return relative.substr(0, relative.find('/'));
}

#ifdef _WIN32

std::wstring widen(std::string_view text) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string narrow(std::wstring_view wide) {
  return converter::platform::utf16::to_utf8(wide);
}

std::wstring backslashes(std::wstring name) {
  std::replace(name.begin(), name.end(), L'/', L'\\');
  return name;
}

[[noreturn]] void fail(const char* what, const std::wstring& name) {
  throw std::runtime_error(std::string(what) + " " + narrow(name) + ": error " +
                           std::to_string(::GetLastError()));
}

std::vector<std::wstring> listed(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data{};
  const HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name = data.cFileName;
    // These two entries stand for the directory itself and its parent, not for children, so
    // neither list() nor remove_tree() may get them.
    if (name != L"." && name != L"..") names.emplace_back(name);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return names;
}

// Removes `name` and all below it; a link is removed itself, never followed.
void remove_tree(const std::wstring& name) {
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A read-only file cannot be deleted, so its attributes are reset first.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(name.c_str());
    return;
  }
  // The children of a linked directory belong to its target, so only the link goes.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    for (const std::wstring& child : listed(name)) remove_tree(name + L"\\" + child);
  }
  ::RemoveDirectoryW(name.c_str());
}

#endif

}  // namespace

ExactFiles::ExactFiles(std::filesystem::path root) : m_root(std::move(root)) {}

// Called before anything is created, so that a creation failing halfway is still cleaned up on
// Windows. "Lohn./a" and "Lohn./b" record "Lohn." once.
void ExactFiles::remember(std::string_view relative) {
  const std::string top(top_name(relative));
  if (std::find(m_made.begin(), m_made.end(), top) == m_made.end()) m_made.push_back(top);
}

#ifdef _WIN32

ExactFiles::~ExactFiles() {
  for (const std::string& top : m_made) remove_tree(system_name(top).native());
}

std::filesystem::path ExactFiles::system_name(std::string_view relative) const {
  // With the root C:\t, "Lohn./b.txt" becomes \\?\C:\t\Lohn.\b.txt. The root must be absolute, as
  // this form knows no current directory.
  std::wstring name = L"\\\\?\\" + backslashes(m_root.native());
  if (!relative.empty()) name += L"\\" + backslashes(widen(relative));
  return name;
}

void ExactFiles::make_directory(std::string_view relative) {
  remember(relative);
  // Creates one level per pass: "a/b/c" makes "a", "a/b" and, once find() returns npos, "a/b/c".
  for (std::size_t slash = 0; slash != std::string_view::npos;) {
    slash = relative.find('/', slash + 1);
    const std::wstring name = system_name(relative.substr(0, slash)).native();
    if (!::CreateDirectoryW(name.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      fail("cannot create directory", name);
    }
  }
}

void ExactFiles::write(std::string_view relative, std::string_view bytes) {
  remember(relative);
  if (const std::size_t slash = relative.rfind('/'); slash != std::string_view::npos) {
    make_directory(relative.substr(0, slash));
  }
  const std::wstring name = system_name(relative).native();
  const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot create", name);
  DWORD written = 0;
  // A write that stops short counts as failed even if the call itself succeeded.
  const bool ok =
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  ::CloseHandle(file);
  if (!ok) fail("cannot write", name);
}

std::optional<std::string> ExactFiles::read(std::string_view relative) const {
  const std::wstring name = system_name(relative).native();
  const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  DWORD n = 0;
  bool ok = true;
  // The end of the file is a successful read of 0 bytes; a failed read makes `ok` false, and the
  // bytes read so far are discarded.
  while ((ok = ::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) && n > 0) {
    bytes.append(buffer, n);
  }
  ::CloseHandle(file);
  if (!ok) return std::nullopt;
  return bytes;
}

std::vector<std::string> ExactFiles::list(std::string_view relative) const {
  std::vector<std::string> names;
  for (const std::wstring& name : listed(system_name(relative).native())) {
    names.push_back(narrow(name));
  }
  // Sorted after the conversion, as UTF-8 bytes, because the order in which Windows lists names
  // depends on the file system.
  std::sort(names.begin(), names.end());
  return names;
}

#else  // POSIX keeps every name as it is: the plain calls do

ExactFiles::~ExactFiles() = default;  // the TempDir removes the tree

std::filesystem::path ExactFiles::system_name(std::string_view relative) const {
  // Joining an empty name would add a trailing slash to the root.
  return relative.empty() ? m_root : m_root / relative;
}

void ExactFiles::make_directory(std::string_view relative) {
  remember(relative);
  std::filesystem::create_directories(system_name(relative));
}

void ExactFiles::write(std::string_view relative, std::string_view bytes) {
  remember(relative);
  write_file(system_name(relative), bytes);
}

std::optional<std::string> ExactFiles::read(std::string_view relative) const {
  try {
    return read_file(system_name(relative));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::string> ExactFiles::list(std::string_view relative) const {
  std::vector<std::string> names;
  // The iterator leaves out "." and ".." itself, and throws when `relative` cannot be opened as a
  // directory.
  for (const auto& entry : std::filesystem::directory_iterator(system_name(relative))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

#endif

}  // namespace test_support
