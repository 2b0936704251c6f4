// Addison: of this format the tool carries only its group key.
#pragma once

#include <string>

namespace converter::formats::addison {

struct EntryHeader {
  std::string beraternummer;
  std::string mandantennummer;

  bool operator==(const EntryHeader&) const = default;
};

}  // namespace converter::formats::addison
