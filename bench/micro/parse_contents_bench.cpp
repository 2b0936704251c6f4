// Parsing one export already in memory into the group map: validation of
// every line, then filing each line under its key.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "formats/sage.hpp"
#include "micro/sample_text.hpp"

namespace {

using converter::formats::sage::Sage;

void BM_ParseContents(benchmark::State& state) {
  const std::string text = bench::sample_export(static_cast<std::size_t>(state.range(0)),
                                                state.range(1) ? "\r\n" : "\n");
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Sage> converter(Sage::create());
    std::string copy = text;
    state.ResumeTiming();
    auto filed = converter->parse_contents(std::move(copy));
    benchmark::DoNotOptimize(filed);
    state.PauseTiming();
    converter.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseContents)
    ->ArgNames({"bytes", "crlf"})
    ->Args({160'000, 0})
    ->Args({160'000, 1})
    ->Args({4'000'000, 1})
    ->Unit(benchmark::kMicrosecond);

// The common case of a run: the file's groups are in the map already, from
// the files read before it.
void BM_ParseContentsIntoKnownGroups(benchmark::State& state) {
  const std::string text = bench::sample_export(static_cast<std::size_t>(state.range(0)), "\r\n");
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Sage> converter(Sage::create());
    (void)converter->parse_contents(text);
    std::string copy = text;
    state.ResumeTiming();
    auto filed = converter->parse_contents(std::move(copy));
    benchmark::DoNotOptimize(filed);
    state.PauseTiming();
    converter.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseContentsIntoKnownGroups)
    ->ArgNames({"bytes"})
    ->Arg(160'000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
