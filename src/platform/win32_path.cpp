#include "platform/win32_path.hpp"

#include <vector>

namespace converter::platform::win32_path {
namespace {

constexpr std::wstring_view EXTENDED_PREFIX = L"\\\\?\\";

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool is_drive_letter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

wchar_t upper(wchar_t c) {
  return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// \\?\ and \??\ go to the file system unchanged; \\.\ names a device.
bool is_system_form(std::wstring_view path) {
  return path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\") ||
         path.starts_with(L"\\??\\");
}

// Takes the first name off `rest`, and the separators after it.
std::wstring_view take_name(std::wstring_view& rest) {
  std::size_t end = 0;
  while (end < rest.size() && !is_separator(rest[end])) ++end;
  const std::wstring_view name = rest.substr(0, end);
  while (end < rest.size() && is_separator(rest[end])) ++end;
  rest.remove_prefix(end);
  return name;
}

// The offset just past the root of a name in system form: the prefix and the
// drive or volume name, or UNC\server\share; its backslash included.
std::size_t root_end(std::wstring_view name) {
  std::size_t at = 4;
  const auto skip_name = [&] {
    const std::size_t slash = name.find(L'\\', at);
    at = slash == std::wstring_view::npos ? name.size() : slash + 1;
  };
  const std::wstring_view first = name.substr(at, 4);
  const bool unc = first.size() == 4 && upper(first[0]) == L'U' && upper(first[1]) == L'N' &&
                   upper(first[2]) == L'C' && first[3] == L'\\';
  skip_name();
  if (unc) {
    skip_name();
    skip_name();
  }
  return at;
}

// A full name as its root (ending in a backslash) and the names below it.
struct Parts {
  std::wstring root;
  std::vector<std::wstring> names;

  // Adds the names of relative `rest`: "." is no name, ".." goes up one,
  // never above the root.
  void append(std::wstring_view rest) {
    while (!rest.empty()) {
      const std::wstring_view name = take_name(rest);
      if (name.empty() || name == L".") continue;
      if (name == L"..") {
        if (!names.empty()) names.pop_back();
        continue;
      }
      names.emplace_back(name);
    }
  }

  std::wstring joined() const {
    std::wstring result = root;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) result += L'\\';
      result += names[i];
    }
    return result;
  }
};

// A name in system form split at its root; its names are kept as they are.
Parts split_system_form(std::wstring_view name) {
  const std::size_t end = root_end(name);
  Parts parts{std::wstring(name.substr(0, end)), {}};
  if (!parts.root.ends_with(L'\\')) parts.root += L'\\';
  std::wstring_view rest = name.substr(end);
  while (!rest.empty()) {
    const std::size_t slash = rest.find(L'\\');
    const std::wstring_view part = rest.substr(0, slash);
    if (!part.empty()) parts.names.emplace_back(part);
    rest.remove_prefix(slash == std::wstring_view::npos ? rest.size() : slash + 1);
  }
  return parts;
}

// The working directory that relative paths are taken in.
std::optional<Parts> base_of(std::wstring_view working_dir) {
  if (working_dir.empty()) return std::nullopt;
  if (is_system_form(working_dir)) return split_system_form(working_dir);
  // Only a full name is a working directory; a relative one finds no base.
  const std::optional<std::wstring> full = extended(working_dir, {});
  if (!full) return std::nullopt;
  return split_system_form(*full);
}

}  // namespace

std::optional<std::wstring> extended(std::wstring_view path, std::wstring_view working_dir) {
  if (path.empty()) return std::nullopt;
  if (is_system_form(path)) return std::wstring(path);

  Parts parts;
  std::wstring_view rest = path;
  const bool has_drive = path.size() >= 2 && is_drive_letter(path[0]) && path[1] == L':';
  if (has_drive && path.size() >= 3 && is_separator(path[2])) {
    parts.root = std::wstring(EXTENDED_PREFIX) + path[0] + L":\\";
    rest.remove_prefix(3);
  } else if (is_separator(path[0]) && path.size() >= 2 && is_separator(path[1])) {
    rest.remove_prefix(2);
    const std::wstring_view server = take_name(rest);
    const std::wstring_view share = take_name(rest);
    if (server.empty() || share.empty()) return std::nullopt;
    parts.root = std::wstring(EXTENDED_PREFIX) + L"UNC\\";
    parts.root.append(server).append(L"\\").append(share).append(L"\\");
  } else {
    std::optional<Parts> base = base_of(working_dir);
    if (!base) return std::nullopt;
    if (has_drive) {
      // "D:x" is relative to the working directory of drive D, which only
      // the system knows unless D is the working directory's own drive.
      const std::wstring_view root = base->root;
      const bool same_drive =
          root.size() == 7 && root[5] == L':' && upper(root[4]) == upper(path[0]);
      if (!same_drive) return std::nullopt;
      rest.remove_prefix(2);
    } else if (is_separator(path[0])) {
      base->names.clear();  // "\x" starts at the working directory's root
    }
    parts = std::move(*base);
  }
  parts.append(rest);
  return parts.joined();
}

std::wstring child(std::wstring_view dir, std::wstring_view name) {
  std::wstring result(dir);
  if (!result.ends_with(L'\\')) result += L'\\';
  result += name;
  return result;
}

std::optional<std::wstring> parent(std::wstring_view dir) {
  if (!is_system_form(dir)) return std::nullopt;
  const std::size_t end = root_end(dir);
  while (dir.size() > end && dir.back() == L'\\') dir.remove_suffix(1);
  if (dir.size() <= end) return std::nullopt;
  const std::size_t slash = dir.rfind(L'\\');
  if (slash + 1 <= end) return std::wstring(dir.substr(0, end));
  return std::wstring(dir.substr(0, slash));
}

}  // namespace converter::platform::win32_path
