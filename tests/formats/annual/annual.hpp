// A second format, built for the tests alone: lines "<client>;<year>;...",
// one summary Jahresuebersicht_<client>_<year>.txt per client and year. It
// holds format logic only; the run's safety is the framework's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/datev_lohn_gehalt.hpp"
#include "formats/mod.hpp"

namespace converter::formats::annual {

struct AnnualKey {
  std::string client;
  std::string year;
  std::string display() const { return "Mandant: " + client + "; Jahr: " + year; }
  bool operator==(const AnnualKey&) const = default;
};

struct AnnualKeyHash {
  std::size_t operator()(const AnnualKey& key) const {
    return std::hash<std::string>{}(key.client) ^ (std::hash<std::string>{}(key.year) << 1);
  }
};

class Annual {
 public:
  static constexpr std::string_view OWN_OUTPUT_PREFIX = "Jahresuebersicht";

  struct Lines : std::vector<std::string_view> {
    std::uint32_t entries() const { return static_cast<std::uint32_t>(size()); }
  };
  using Groups = std::unordered_map<AnnualKey, Lines, AnnualKeyHash>;

  static Annual create() { return Annual(); }

  FormatResult parse_file(InputFile file);
  const Groups& groups() const { return m_groups; }
  void set_file_extension(std::optional<std::string>) {}
  FormatResult write_files(RunFiles& files);
  static std::string summary_name(const AnnualKey& key);

 private:
  std::deque<std::string> m_texts;
  Groups m_groups;
};

static_assert(FormatConverter<Annual>);

}  // namespace converter::formats::annual
