// Realistic Sage export lines: client;month;year; then 50 to 130 bytes of
// further fields (personnel number, names with umlauts, wage type, amount,
// date, cost centre, an often empty remark). Shared by the corpus generator
// and the micro-benchmarks, so both measure the same kind of text.
#pragma once

#include <string>

#include "corpus/splitmix64.hpp"

namespace bench {

struct ExportKey {
  unsigned client;
  unsigned month;  // 1..12, written without a leading zero
  unsigned year;
};

// Appends one entry line for `key` to `out`, without a line end.
void append_export_line(SplitMix64& rng, const ExportKey& key, std::string& out);

// One block of a client's lines as an export lists them: `lines` entries of
// the same key, each ended by `line_end`.
void append_client_block(SplitMix64& rng, const ExportKey& key, unsigned lines,
                         std::string_view line_end, std::string& out);

}  // namespace bench
