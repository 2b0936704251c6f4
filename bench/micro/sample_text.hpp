// Sample texts for the micro-benchmarks, built from the corpus generator's
// line maker so that they look like the exports the tool reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "corpus/export_lines.hpp"

namespace bench {

// About `bytes` of export lines for clients of one month, in client blocks,
// each line ended by `line_end`.
inline std::string sample_export(std::size_t bytes, std::string_view line_end) {
  SplitMix64 rng(20240301);
  std::string text;
  text.reserve(bytes + 2048);
  while (text.size() < bytes) {
    const ExportKey key{static_cast<unsigned>(rng.between(10000, 10059)), 3, 2024};
    append_client_block(rng, key, static_cast<unsigned>(rng.between(1, 12)), line_end, text);
  }
  return text;
}

// The lines of `text` without their LF line ends.
inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

}  // namespace bench
