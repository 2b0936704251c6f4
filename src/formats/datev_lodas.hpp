// DATEV LODAS: of this format the tool carries only its group key and its
// entry type, a byte vector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/mod.hpp"

namespace converter::formats {

namespace datev_lodas {

struct EntryHeader {
  std::string beraternummer;
  std::string mandantennummer;
  std::string abrechnungszeitraum;

  bool operator==(const EntryHeader&) const = default;
};

}  // namespace datev_lodas

// A byte vector counts its line feeds only; bytes after the last one add nothing.
template <>
struct Entry<std::vector<std::uint8_t>> {
  static std::uint32_t count_entries(const std::vector<std::uint8_t>& bytes);
};

}  // namespace converter::formats
