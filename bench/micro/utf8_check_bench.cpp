// The UTF-8 check that every file passes before its lines are looked at.
#include <benchmark/benchmark.h>

#include <string>

#include "micro/sample_text.hpp"
#include "text.hpp"

namespace {

void BM_Utf8CheckOnExport(benchmark::State& state) {
  const std::string text = bench::sample_export(1 << 20, "\r\n");
  for (auto _ : state) benchmark::DoNotOptimize(converter::text::is_valid_utf8(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8CheckOnExport);

}  // namespace
