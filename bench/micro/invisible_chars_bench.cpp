// The two places that look for characters a name would not show: the key
// check of a line that takes the general path, and the name of every walked
// entry as the log shows it. Each on ASCII, on German letters and on the
// three-byte punctuation and symbols of real exports ("–", "€", "„").
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "display_name.hpp"
#include "formats/sage_header.hpp"
#include "micro/sample_text.hpp"

namespace {

namespace sage = converter::formats::sage;

// The keys of a sample export's lines, each with `client_prefix` before its
// client number: lines that begin with text take the general path.
std::vector<std::string> keys_with(std::string_view client_prefix) {
  const std::string text = bench::sample_export(1 << 18, "\n");
  std::vector<std::string> lines;
  for (std::string_view line : bench::split_lines(text)) {
    lines.push_back(std::string(client_prefix) + std::string(line));
  }
  return lines;
}

void run_key_check(benchmark::State& state, std::string_view client_prefix) {
  const std::vector<std::string> lines = keys_with(client_prefix);
  std::vector<sage::EntryHeaderView> keys;
  std::size_t bytes = 0;
  for (const std::string& line : lines) {
    keys.push_back(sage::header_fields(line));
    bytes +=
        keys.back().mandantennummer.size() + keys.back().monat.size() + keys.back().jahr.size();
  }
  for (auto _ : state) {
    for (const sage::EntryHeaderView& key : keys) {
      benchmark::DoNotOptimize(sage::key_is_safe_for_file_name(key));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_KeyCheckAscii(benchmark::State& state) {
  run_key_check(state, "Nr ");
}
void BM_KeyCheckUmlauts(benchmark::State& state) {
  run_key_check(state,
                "M\xC3\xBCller & S\xC3\xB6hne Stra\xC3\x9F"
                "e ");
}
void BM_KeyCheckSymbols(benchmark::State& state) {
  // "Übertrag – „Lohn“ €"
  run_key_check(state,
                "\xC3\x9C"
                "bertrag \xE2\x80\x93 \xE2\x80\x9ELohn\xE2\x80\x9C \xE2\x82\xAC ");
}
BENCHMARK(BM_KeyCheckAscii);
BENCHMARK(BM_KeyCheckUmlauts);
BENCHMARK(BM_KeyCheckSymbols);

void run_display_name(benchmark::State& state, const std::string& name) {
  for (auto _ : state) benchmark::DoNotOptimize(converter::display_name(name));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * name.size()));
}

void BM_DisplayNameAscii(benchmark::State& state) {
  run_display_name(state, "Lohnjournal_1001_2024-03_final.txt");
}
void BM_DisplayNameUmlauts(benchmark::State& state) {
  run_display_name(state,
                   "Lohnjournal_M\xC3\xA4rz_M\xC3\xBCller_Gr\xC3\xB6\xC3\x9F"
                   "e.txt");
}
void BM_DisplayNameSymbols(benchmark::State& state) {
  // "Abrechnung – März €.txt"
  run_display_name(state, "Abrechnung \xE2\x80\x93 M\xC3\xA4rz \xE2\x82\xAC.txt");
}
BENCHMARK(BM_DisplayNameAscii);
BENCHMARK(BM_DisplayNameUmlauts);
BENCHMARK(BM_DisplayNameSymbols);

}  // namespace
