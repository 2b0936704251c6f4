// Fuzzes what the parser asks of one line: the header containment test, the
// key's first three fields and whether the key is safe in a file name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string_view>

#include "formats/sage_header.hpp"
#include "reference.hpp"

namespace {

using namespace fuzz_reference;
namespace sage = converter::formats::sage;

// std::regex recurses per character; keep it to short texts.
constexpr std::size_t REGEX_LIMIT = 256;

void check_containment(std::string_view line) {
  const bool found = sage::VALIDATE_HEADER_REGEX.is_contained_in(line);
  check(found == contains_header(line), "containment differs from the brute-force search");
  if (line.size() <= REGEX_LIMIT) {
    static const std::regex pattern{"[0-9]+;[0-9]{1,2};[0-9]{4};.*"};
    check(found == std::regex_search(line.begin(), line.end(), pattern),
          "containment differs from std::regex_search");
  }
}

void check_key(std::string_view line) {
  const std::vector<std::string> fields = split_fields(line);
  if (fields.size() < 3) return;  // the key needs three fields; the parser never asks
  const sage::EntryHeaderView view = sage::header_fields(line);
  check(view.mandantennummer == fields[0] && view.monat == fields[1] && view.jahr == fields[2],
        "header_fields differs from the reference split");
  const sage::EntryHeader key = sage::EntryHeader::from_view(view);
  check(key.mandantennummer == fields[0] && key.monat == fields[1] && key.jahr == fields[2],
        "EntryHeader::from_view differs from the reference split");
  check(key.display() ==
            "Mandantennummer: " + fields[0] + "; Monat: " + fields[1] + "; Jahr: " + fields[2],
        "display form");

  const std::string name = sage::summary_file_name(view, "txt");
  const bool safe = member_is_safe(fields[0]) && member_is_safe(fields[1]) &&
                    member_is_safe(fields[2]) && name.size() <= 255;
  check(sage::key_is_safe_for_file_name(view) == safe, "key safety differs from the reference");
  if (safe) {
    // A safe key's name splits back into exactly its three members.
    const std::string expected =
        "Zusammenfassung_" + fields[0] + "_" + fields[1] + "_" + fields[2] + ".txt";
    check(name == expected, "summary file name");
    check(std::count(name.begin(), name.end(), '_') == 3, "a safe name holds exactly three \"_\"");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  check_containment(line);
  check_key(line);
  return 0;
}
