// Throughput of the header containment test, on export lines and on long
// hostile lines that would make a backtracking engine slow: the test must
// stay linear, so bytes per second stay flat as the lines grow.
#include <benchmark/benchmark.h>

#include <string>

#include "formats/sage_header.hpp"
#include "micro/sample_text.hpp"

namespace {

using converter::formats::sage::VALIDATE_HEADER_REGEX;

void BM_ContainmentOnExportLines(benchmark::State& state) {
  const std::string text = bench::sample_export(1 << 20, "\n");
  const std::vector<std::string_view> lines = bench::split_lines(text);
  for (auto _ : state) {
    for (std::string_view line : lines)
      benchmark::DoNotOptimize(VALIDATE_HEADER_REGEX.is_contained_in(line));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["lines"] = static_cast<double>(lines.size());
}
BENCHMARK(BM_ContainmentOnExportLines);

// `unit` repeated to `length` bytes; the test must answer `expected`.
void run_on_repeated(benchmark::State& state, std::string_view unit, bool expected) {
  const auto length = static_cast<std::size_t>(state.range(0));
  std::string line;
  while (line.size() < length) line += unit;
  line.resize(length);
  if (VALIDATE_HEADER_REGEX.is_contained_in(line) != expected) {
    state.SkipWithError("wrong answer from the containment test");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(VALIDATE_HEADER_REGEX.is_contained_in(line));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  state.SetComplexityN(state.range(0));
}

void BM_ContainmentOnDigits(benchmark::State& state) {
  run_on_repeated(state, "0123456789", false);
}
void BM_ContainmentOnOneSemicolonRuns(benchmark::State& state) {
  run_on_repeated(state, "1;", false);
}
void BM_ContainmentOnNearMisses(benchmark::State& state) {
  // Every ";" starts a candidate that fails only at the year or its ";".
  run_on_repeated(state, "1;12;123;12345;", false);
}
void BM_ContainmentOnLongDigitFields(benchmark::State& state) {
  run_on_repeated(state, "12345678901234567890;", false);
}
void BM_ContainmentOnSemicolons(benchmark::State& state) {
  run_on_repeated(state, ";", false);
}

constexpr std::int64_t SHORT = 1 << 10;
constexpr std::int64_t LONG = 1 << 20;
BENCHMARK(BM_ContainmentOnDigits)
    ->RangeMultiplier(8)
    ->Range(SHORT, LONG)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ContainmentOnOneSemicolonRuns)
    ->RangeMultiplier(8)
    ->Range(SHORT, LONG)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ContainmentOnNearMisses)
    ->RangeMultiplier(8)
    ->Range(SHORT, LONG)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ContainmentOnLongDigitFields)
    ->RangeMultiplier(8)
    ->Range(SHORT, LONG)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ContainmentOnSemicolons)
    ->RangeMultiplier(8)
    ->Range(SHORT, LONG)
    ->Complexity(benchmark::oN);

// The match sits at the very end of a long line of ordinary fields.
void BM_ContainmentWithMatchAtEnd(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  std::string line;
  while (line.size() < length) line += "Müller;Jürgen;1234,56;";
  line += "1;3;2024;";
  if (!VALIDATE_HEADER_REGEX.is_contained_in(line)) {
    state.SkipWithError("the containment test missed the match");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(VALIDATE_HEADER_REGEX.is_contained_in(line));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ContainmentWithMatchAtEnd)
    ->RangeMultiplier(8)
    ->Range(SHORT, LONG)
    ->Complexity(benchmark::oN);

}  // namespace
