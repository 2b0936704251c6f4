// How the run opens a summary: never over a file of the run, and emptied
// only once it is known to be none of them.
#include <optional>
#include <string>
#include <utility>

#include "case_fold.hpp"
#include "log.hpp"
#include "platform/file_errors.hpp"
#include "platform/fs.hpp"
#include "run/run_files.hpp"

namespace converter::run {
namespace {

constexpr std::string_view LOG_TARGET = "converter::run";

constexpr std::string_view OVERWRITING = "    File already exists, overwriting it";

IoError same_file(const std::string& name, const std::string& owner) {
  return IoError::simple(IoErrorKind::AlreadyExists, name + " is the same file as " + owner);
}

}  // namespace

std::expected<SummaryFile, IoError> RunFiles::open_summary(std::string name) {
  const platform::Path path = platform::path_from_utf8(name);
  // Every name was planned, so its fold is there already. Where no other
  // planned name shares it, no other name of the run is ever compared with
  // this one: its spelling needs no record, and what it holds no digest.
  Fold& fold = m_folds[case_fold::fold(name)];
  const bool shared = fold.shared();
  // A new file is no file of the run: it needs no check and no cut. On
  // ext4 the cut would also make its close wait for the disk, and a new
  // file may get the number of an input deleted during the run.
  if (auto created = platform::OutputFile::create_new(path)) {
    if (shared) add_spelling(fold, name, true);
    add_summary(created->id().value_or(platform::FileId{}), name);
    return SummaryFile(std::move(*created), std::move(name), *this, shared);
  } else if (created.error().kind() != IoErrorKind::AlreadyExists) {
    return std::unexpected(std::move(created.error()));
  }
  // Taken, on a folder that ignores case possibly by another spelling that
  // the identity below cannot tell (exFAT, FAT and SMB through FUSE give each
  // spelling an inode number of its own): refused before it is even opened.
  if (const std::optional<std::string> earlier = other_spelling_in(fold, name)) {
    return std::unexpected(same_file(name, *earlier));
  }
  if (shared) add_spelling(fold, name, false);
  auto file = platform::OutputFile::open_existing(path);
  bool existed = true;
  if (!file && file.error().kind() == IoErrorKind::NotFound) {
    // A link that leads nowhere (or a file removed just now): created where
    // it leads, and checked like an existing file, since it is not new by
    // its name.
    file = platform::OutputFile::open_for_replace(path);
    existed = false;
  }
  if (!file) {
    // A file there that cannot be opened (a folder in its place, no right
    // to write it) exists all the same; a planted link is not the file.
    if (existed && !platform::is_refused_link(file.error())) log::info(LOG_TARGET, OVERWRITING);
    return std::unexpected(std::move(file.error()));
  }
  auto id = file->id();
  // Opened without cutting it, so that a name that reaches one of the run's
  // own files is refused before anything of that file is lost; the log says
  // a file is overwritten only when it is none of them.
  if (const std::optional<std::string> owner = id ? owner_of(*id) : std::nullopt) {
    return std::unexpected(same_file(name, *owner));
  }
  if (existed) log::info(LOG_TARGET, OVERWRITING);
  if (!id) return std::unexpected(std::move(id.error()));
  if (auto cut = file->cut(path, *id, platform::OutputFile::Links::Follow); !cut) {
    return std::unexpected(std::move(cut.error()));
  }
  add_summary(*id, name);
  return SummaryFile(std::move(*file), std::move(name), *this, shared);
}

}  // namespace converter::run
