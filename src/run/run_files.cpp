#include "run/run_files.hpp"

#include <algorithm>
#include <utility>

#include "case_fold.hpp"
#include "log.hpp"
#include "platform/system.hpp"

namespace converter::run {
namespace {

constexpr std::string_view WAITING_FOR_ANOTHER_RUN =
    "another run is working in this folder; waiting for it to finish\n";

// The digest of what the file `name` in the current folder holds, read only
// when it holds as many bytes as one of `sizes` (nullopt when it holds
// another number); an error when it cannot be opened (a link, not a regular
// file) or read whole.
std::expected<std::optional<ContentDigest>, IoError> held_bytes(
    const std::string& name, const std::vector<std::uint64_t>& sizes) {
  auto file = platform::open_input(platform::Path("."), platform::path_from_utf8(name));
  if (!file) return std::unexpected(std::move(file.error()));
  if (std::find(sizes.begin(), sizes.end(), file->size_at_open()) == sizes.end()) {
    return std::nullopt;
  }
  auto bytes = file->read_whole();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  ContentDigester digester;
  digester.add(*bytes);
  return digester.digest();
}

// A summary of the run as a refusal names it.
std::string written_earlier(const std::string& summary) {
  return summary + ", written earlier in this run";
}

// `path` (the walk root joined with names) below the start folder, as the
// console names what was skipped: without the "./" that the log's paths
// begin with; empty for the start folder itself.
platform::Path below_start_folder(const platform::Path& path) {
  platform::Path below = path.lexically_relative(".");
  return below == "." ? platform::Path() : below;
}

}  // namespace

std::expected<platform::OutputFile, IoError> RunFiles::lock_folder_and_open_log() {
  const auto waiting = [] { platform::write_stderr(WAITING_FOR_ANOTHER_RUN); };
  platform::LockedRun taken =
      platform::RunLock::take(platform::Path("."), platform::Path(log::LOG_FILE_NAME), waiting);
  m_lock.emplace(std::move(taken.lock));
  add_log_file(taken.log_id, std::string(log::LOG_FILE_NAME));
  return std::move(taken.log);
}

std::string RunFiles::path_of(platform::NameTree::Node node) const {
  return platform::path_to_utf8_lossy(m_names.path_of(node));
}

void RunFiles::add_skipped_file(platform::NameTree::Node folder, std::string_view name,
                                std::string reason) {
  const platform::Path below = below_start_folder(m_names.path_of(folder));
  std::string path;
  if (!below.empty()) {
    path = platform::path_to_utf8_lossy(below) +
           static_cast<char>(platform::Path::preferred_separator);
  }
  path += name;
  m_skipped.add_file(std::move(path), std::move(reason));
}

void RunFiles::add_skipped_folder(const platform::Path& path, std::string reason) {
  const platform::Path below = below_start_folder(path);
  m_skipped.add_folder(below.empty() ? std::string(".") : platform::path_to_utf8_lossy(below),
                       std::move(reason));
}

std::optional<std::string> RunFiles::add_input(const platform::FileId& id,
                                               platform::NameTree::Node folder,
                                               const platform::Path& name) {
  if (!id.known) return std::nullopt;
  const auto found = m_files.find(id);
  if (found == m_files.end()) {
    m_files.emplace(id, Known{Known::Kind::Input, m_names.add(folder, name), {}});
    return std::nullopt;
  }
  // While the walk goes on the run knows its inputs and the log file: the
  // walk leaves log.txt out by its name, but a hard link made to it during
  // the run is listed as a file of its own.
  const Known& known = found->second;
  if (known.kind == Known::Kind::Input) return path_of(known.input) + ", read earlier in this run";
  return owner_of(id);
}

void RunFiles::add_log_file(const platform::FileId& id, std::string name) {
  if (id.known) m_files.insert_or_assign(id, Known{Known::Kind::Log, 0, std::move(name)});
}

void RunFiles::add_summary(const platform::FileId& id, std::string name) {
  if (id.known) m_files.try_emplace(id, Known{Known::Kind::Summary, 0, std::move(name)});
}

void RunFiles::add_listed_name(const platform::Path& name) {
  m_listed_names.insert(name.native());
}

bool RunFiles::listed(const std::string& name) const {
  return m_listed_names.contains(platform::native_from_utf8(name));
}

void RunFiles::add_spelling(Fold& fold, const std::string& name, bool created) {
  const auto same = [&](const SummaryName& summary) { return summary.name == name; };
  if (std::none_of(fold.spellings.begin(), fold.spellings.end(), same)) {
    fold.spellings.push_back({name, created || listed(name), std::nullopt});
  }
}

void RunFiles::add_summary_name(const std::string& name, bool created) {
  add_spelling(m_folds[case_fold::fold(name)], name, created);
}

void RunFiles::add_planned_summary(const std::string& name) {
  ++m_folds[case_fold::fold(name)].planned;
}

bool RunFiles::wants_bytes_of(const std::string& name) const {
  const auto found = m_folds.find(case_fold::fold(name));
  return found != m_folds.end() && found->second.shared();
}

void RunFiles::add_summary_bytes(const std::string& name, const ContentDigest& written) {
  const auto found = m_folds.find(case_fold::fold(name));
  if (found == m_folds.end()) return;
  for (SummaryName& summary : found->second.spellings) {
    if (summary.name == name) summary.written = written;
  }
}

std::optional<std::string> RunFiles::other_spelling_of(const std::string& name) const {
  const auto found = m_folds.find(case_fold::fold(name));
  if (found == m_folds.end()) return std::nullopt;
  return other_spelling_in(found->second, name);
}

std::optional<std::string> RunFiles::other_spelling_in(const Fold& fold,
                                                       const std::string& name) const {
  std::vector<const SummaryName*> candidates;
  std::vector<std::uint64_t> sizes;
  for (const SummaryName& earlier : fold.spellings) {
    // Two spellings that the folder took each for its own name, listed or
    // created new, are two files: a folder that ignores case would have
    // listed one of them only, and refused to create the other.
    if (earlier.name == name || (earlier.own && listed(name))) continue;
    candidates.push_back(&earlier);
    if (earlier.written) sizes.push_back(earlier.written->size);
  }
  if (candidates.empty()) return std::nullopt;
  const std::expected<std::optional<ContentDigest>, IoError> held = held_bytes(name, sizes);
  for (const SummaryName* earlier : candidates) {
    // What cannot be compared is taken for that summary: refused, as a name
    // that would overwrite it must be.
    if (!earlier->written || !held || (*held && **held == *earlier->written)) {
      return written_earlier(earlier->name);
    }
  }
  return std::nullopt;
}

std::optional<std::string> RunFiles::owner_of(const platform::FileId& id) const {
  const auto found = m_files.find(id);
  if (found == m_files.end()) return std::nullopt;
  const Known& known = found->second;
  switch (known.kind) {
    case Known::Kind::Input:
      return "the input file " + path_of(known.input);
    case Known::Kind::Log:
      return "the log file " + known.name;
    case Known::Kind::Summary:
      return written_earlier(known.name);
  }
  return std::nullopt;
}

}  // namespace converter::run
