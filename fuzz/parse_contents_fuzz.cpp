// Fuzzes the Sage parser's core on texts split at NUL bytes, fed one after
// the other to one converter: on success every line is filed in order and
// counted; on failure the first bad line is named as the log shows it and
// nothing changes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <tuple>

#include "formats/sage.hpp"
#include "reference.hpp"

namespace {

using namespace fuzz_reference;
namespace sage = converter::formats::sage;
using Key = std::tuple<std::string, std::string, std::string>;
using Model = std::map<Key, std::vector<std::string>>;

Model snapshot(const sage::Sage& converter) {
  Model model;
  for (const auto& [key, lines] : converter.groups()) {
    auto& copy = model[{key.mandantennummer, key.monat, key.jahr}];
    copy.assign(lines.begin(), lines.end());
  }
  return model;
}

// The first line that the parser must refuse, if any.
std::optional<std::string> first_bad_line(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (!contains_header(line)) return line;
    const std::vector<std::string> f = split_fields(line);
    const std::string name = "Zusammenfassung_" + f[0] + "_" + f[1] + "_" + f[2] + ".txt";
    if (!member_is_safe(f[0]) || !member_is_safe(f[1]) || !member_is_safe(f[2]) ||
        name.size() > 255) {
      return line;
    }
  }
  return std::nullopt;
}

void parse_one(sage::Sage& converter, Model& model, std::string_view text) {
  // Byte-order marks that open a line are no part of it.
  const std::vector<std::string> lines = split_lines(text, LineStartMarks::dropped);
  const std::optional<std::string> bad = first_bad_line(lines);
  auto filed = converter.parse_contents(std::string(text));
  if (bad) {
    check(!filed, "a text with a bad line was accepted");
    check(filed.error().kind() == converter::formats::FormatError::Kind::InvalidLine,
          "the error is not InvalidLine");
    const Shown shown = shown_line(*bad);
    check(filed.error().text() == shown.text,
          "the error names another line, or shows it otherwise");
    check(filed.error().omitted_bytes() == shown.omitted_bytes,
          "the error counts other bytes left out");
  } else {
    check(filed.has_value(), "a text of good lines was refused");
    check(*filed == lines.size(), "the count differs from the number of lines");
    for (const std::string& line : lines) {
      const std::vector<std::string> f = split_fields(line);
      model[{f[0], f[1], f[2]}].push_back(line);
    }
  }
  check(snapshot(converter) == model, "the groups differ from the expected groups");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  sage::Sage converter = sage::Sage::create();
  Model model;
  while (true) {
    const std::size_t cut = input.find('\0');
    parse_one(converter, model, input.substr(0, cut));
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + 1);
  }
  return 0;
}
