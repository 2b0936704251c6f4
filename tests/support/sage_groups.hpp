// The groups a Sage converter holds, as plain ordered values that compare
// and print well: each key (client, month, year) with its lines in the
// order they were filed.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "formats/sage.hpp"

namespace test_support {

using SageGroups = std::map<std::array<std::string, 3>, std::vector<std::string>>;

inline SageGroups groups_of(const converter::formats::sage::Sage& converter) {
  SageGroups groups;
  for (const auto& [key, lines] : converter.groups()) {
    groups[{key.mandantennummer, key.monat, key.jahr}].assign(lines.begin(), lines.end());
  }
  return groups;
}

}  // namespace test_support
