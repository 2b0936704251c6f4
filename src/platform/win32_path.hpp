// The \\?\ names under which the Windows side opens every file and directory.
// The plain Win32 form is normalised by the system: a trailing dot or blank
// is cut from every name ("Lohn." becomes "Lohn"), a name like "nul.txt" or
// "com1" is taken for a device, and the whole path is limited to MAX_PATH.
// A \\?\ name reaches the file system as written, so names that a listing
// reported open as themselves, up to the system's limit of about 32,000
// characters instead of MAX_PATH. Pure string work, built and tested on
// every platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace converter::platform::win32_path {

// `path` as a \\?\ name: \\?\C:\dir\name, or \\?\UNC\server\share\name for a
// share. A relative path is taken in `working_dir`, the full name of the
// working directory (plain like C:\work or \\server\share\work, or itself
// \\?\). "." names are dropped and ".." removes the name before it, as the
// system would; every other name is kept exactly, trailing dots and blanks
// included. Names already meant for the system (\\?\, \\.\, \??\) stay as
// they are. nullopt for what needs the system's per-drive state (a name
// like "D:x" on another drive than the working directory's) or is no path
// (an empty one, a share without its name).
std::optional<std::wstring> extended(std::wstring_view path, std::wstring_view working_dir);

// The name of `name` inside directory `dir` (a \\?\ name).
std::wstring child(std::wstring_view dir, std::wstring_view name);

// The directory that holds `dir` (a \\?\ name); nullopt for a drive or share
// root, which has none.
std::optional<std::wstring> parent(std::wstring_view dir);

}  // namespace converter::platform::win32_path
