// Cost of count_entries, which the statistics and the writer call once for
// every stored line: on single export lines and on one large text.
#include <benchmark/benchmark.h>

#include <string>

#include "formats/datev_lohn_gehalt.hpp"
#include "micro/sample_text.hpp"

namespace {

using converter::formats::Entry;

void BM_CountEntriesPerLine(benchmark::State& state) {
  const std::string text = bench::sample_export(1 << 20, "\n");
  const std::vector<std::string_view> lines = bench::split_lines(text);
  for (auto _ : state) {
    std::uint32_t total = 0;
    for (std::string_view line : lines) total += Entry<std::string_view>::count_entries(line);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_CountEntriesPerLine);

void BM_CountEntriesWholeText(benchmark::State& state) {
  const std::string text = bench::sample_export(1 << 20, "\r\n");
  for (auto _ : state) benchmark::DoNotOptimize(Entry<std::string_view>::count_entries(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CountEntriesWholeText);

}  // namespace
