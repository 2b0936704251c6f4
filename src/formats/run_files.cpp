#include "formats/run_files.hpp"

#include <algorithm>
#include <utility>

#include "case_fold.hpp"

namespace converter::formats {

RunFiles::RunFiles(platform::Path root) {
  m_places.push_back({ROOT, std::move(root)});
}

RunFiles::Place RunFiles::add_place(Place parent, platform::Path name) {
  m_places.push_back({parent, std::move(name)});
  return static_cast<Place>(m_places.size() - 1);
}

std::string RunFiles::path_of(Place place) const {
  std::vector<Place> chain;
  for (; place != ROOT; place = m_places[place].parent) chain.push_back(place);
  platform::Path path = m_places[ROOT].name;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path /= m_places[*it].name;
  return platform::path_to_utf8_lossy(path);
}

std::optional<RunFiles::Place> RunFiles::add_input(const platform::FileId& id, Place place) {
  if (!id.known) return std::nullopt;
  const auto [found, added] = m_files.try_emplace(id, Known{Known::Kind::Input, place, {}});
  // Only inputs are known while the walk goes on, but the log file, which it
  // leaves out by its name and which has no other.
  if (added) return std::nullopt;
  return found->second.place;
}

void RunFiles::add_log_file(const platform::FileId& id, std::string name) {
  if (id.known) m_files.insert_or_assign(id, Known{Known::Kind::Log, ROOT, std::move(name)});
}

void RunFiles::add_summary(const platform::FileId& id, std::string name) {
  if (id.known) m_files.try_emplace(id, Known{Known::Kind::Summary, ROOT, std::move(name)});
}

void RunFiles::add_listed_name(const platform::Path& name) {
  m_listed_names.insert(name.native());
}

bool RunFiles::listed(const std::string& name) const {
  return m_listed_names.contains(platform::path_from_utf8(name).native());
}

void RunFiles::add_summary_name(const std::string& name, bool created) {
  m_summaries_by_fold.try_emplace(case_fold::fold(name),
                                  SummaryName{name, created || listed(name)});
}

std::optional<std::string> RunFiles::other_spelling_of(const std::string& name) const {
  const auto found = m_summaries_by_fold.find(case_fold::fold(name));
  if (found == m_summaries_by_fold.end() || found->second.name == name) return std::nullopt;
  // Two spellings that the folder took each for its own name, listed or
  // created new, are two files: a folder that ignores case would have
  // listed one of them only, and refused to create the other.
  if (found->second.own && listed(name)) return std::nullopt;
  return found->second.name + ", written earlier in this run";
}

std::optional<std::string> RunFiles::owner_of(const platform::FileId& id) const {
  const auto found = m_files.find(id);
  if (found == m_files.end()) return std::nullopt;
  const Known& known = found->second;
  switch (known.kind) {
    case Known::Kind::Input:
      return "the input file " + path_of(known.place);
    case Known::Kind::Log:
      return "the log file " + known.name;
    case Known::Kind::Summary:
      return known.name + ", written earlier in this run";
  }
  return std::nullopt;
}

}  // namespace converter::formats
