// The names of a run's walk: each folder the walk enters and each input the
// run keeps, stored once as its own name and the folder that holds it. A deep
// tree costs one name per folder, not a path per entry, and a path is formed
// only where it is shown (path_of).
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace converter::platform {

class NameTree {
 public:
  using Node = std::uint32_t;

  // A walk root, by the path the walk was given ("." for the start folder).
  Node add_root(std::filesystem::path root) {
    const auto node = static_cast<Node>(m_names.size());
    m_names.push_back({node, std::move(root)});
    return node;
  }

  // `name`, as the folder `parent` lists it.
  Node add(Node parent, std::filesystem::path name) {
    m_names.push_back({parent, std::move(name)});
    return static_cast<Node>(m_names.size() - 1);
  }

  // The name of `node` alone: a root's path, or the last name of any other.
  // Valid until the next add.
  const std::filesystem::path& name_of(Node node) const { return m_names[node].name; }

  // The root joined with every name down to `node`.
  std::filesystem::path path_of(Node node) const {
    std::vector<Node> chain;
    for (; m_names[node].parent != node; node = m_names[node].parent) chain.push_back(node);
    std::filesystem::path path = m_names[node].name;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) path /= m_names[*it].name;
    return path;
  }

 private:
  struct Name {
    Node parent;  // a root is its own parent
    std::filesystem::path name;
  };
  std::vector<Name> m_names;
};

}  // namespace converter::platform
