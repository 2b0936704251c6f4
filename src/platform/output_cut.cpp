// Emptying a file that cannot be cut where it is open, the same on every
// platform: the name is opened again without cutting anything, what it
// reaches is checked, and only that checked file is emptied
// (output_cut_parts.hpp).
#include "platform/fs.hpp"
#include "platform/output_cut_parts.hpp"

namespace converter::platform {

std::expected<std::optional<OutputFile>, IoError> OutputFile::cut(const Path& path,
                                                                  const FileId& checked,
                                                                  Links links) {
  auto cut = truncate();
  if (cut) return std::nullopt;
  auto opened = cut_parts::open_again(path, links);
  if (!opened) return std::unexpected(std::move(cut.error()));
  OutputFile again(*opened);
  auto id = again.id();
  // Another file at the name since the check (another program renamed
  // files there, or linked an input in its place) keeps every byte.
  if (!id || (checked.known && *id != checked)) return std::unexpected(std::move(cut.error()));
  auto emptied = cut_parts::emptied_again(again.m_handle);
  if (!emptied) return std::unexpected(std::move(cut.error()));
  OutputFile first(std::exchange(m_handle, *emptied));
  return std::optional<OutputFile>(std::move(first));
}

}  // namespace converter::platform
