// Writes a deterministic folder of Sage exports for the benchmark: the same
// size and seed give the same bytes everywhere. Layout: year/month/region/
// for the regional payroll journals and year/month/ for late bookings, about
// 300 clients over 12 months of 2 years, half the files with CR LF, some
// without a final line end. An optional file count puts the same bytes into
// that many files instead (1: one huge export of late bookings, every client).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "corpus/export_lines.hpp"
#include "corpus/splitmix64.hpp"

namespace {

namespace fs = std::filesystem;

constexpr unsigned CLIENT_COUNT = 300;
constexpr unsigned FIRST_YEAR = 2023;
constexpr unsigned YEARS = 2;
constexpr unsigned MONTHS = 12;
constexpr std::string_view REGIONS[] = {"Nord", "Süd", "Ost", "West", "Mitte"};
constexpr unsigned REGION_COUNT = std::size(REGIONS);
// Each month has one folder per region plus its own files (late bookings).
constexpr unsigned LEAVES_PER_MONTH = REGION_COUNT + 1;
constexpr unsigned LEAF_COUNT = YEARS * MONTHS * LEAVES_PER_MONTH;
constexpr std::uint64_t FILE_BYTES = 160'000;

struct Corpus {
  std::vector<unsigned> clients;  // client i belongs to region i % REGION_COUNT
  std::uint64_t seed;
};

std::vector<unsigned> draw_clients(std::uint64_t seed) {
  bench::SplitMix64 rng(seed);
  std::vector<unsigned> clients;
  std::unordered_set<unsigned> taken;
  while (clients.size() < CLIENT_COUNT) {
    const auto client = static_cast<unsigned>(rng.between(1000, 99999));
    if (taken.insert(client).second) clients.push_back(client);
  }
  return clients;
}

struct FilePlan {
  fs::path path;
  unsigned year;
  unsigned month;
  int region;  // -1: late bookings, clients of every region
};

FilePlan plan_file(std::uint64_t index) {
  const auto leaf = static_cast<unsigned>(index % LEAF_COUNT);
  const std::uint64_t serial = index / LEAF_COUNT + 1;
  const unsigned year = FIRST_YEAR + leaf / (MONTHS * LEAVES_PER_MONTH);
  const unsigned month = leaf / LEAVES_PER_MONTH % MONTHS + 1;
  const int region = static_cast<int>(leaf % LEAVES_PER_MONTH) - 1;
  char month_dir[8];
  std::snprintf(month_dir, sizeof month_dir, "%02u", month);
  fs::path dir = fs::path(std::to_string(year)) / month_dir;
  char name[96];
  if (region < 0) {
    std::snprintf(name, sizeof name, "Nachbuchungen_%u_%s_%03llu.txt", year, month_dir,
                  static_cast<unsigned long long>(serial));
  } else {
    const std::string region_name(REGIONS[region]);
    dir /= region_name;
    std::snprintf(name, sizeof name, "Lohnjournal_%s_%u_%s_%03llu.txt", region_name.c_str(), year,
                  month_dir, static_cast<unsigned long long>(serial));
  }
  return {dir / name, year, month, region};
}

unsigned pick_client(bench::SplitMix64& rng, const Corpus& corpus, int region) {
  if (region < 0) return corpus.clients[rng.next() % CLIENT_COUNT];
  const unsigned per_region = CLIENT_COUNT / REGION_COUNT;
  return corpus.clients[rng.next() % per_region * REGION_COUNT + static_cast<unsigned>(region)];
}

// One export file: blocks of one client's lines until `target` bytes.
std::string file_content(const Corpus& corpus, const FilePlan& plan, std::uint64_t index,
                         std::uint64_t target) {
  bench::SplitMix64 rng(corpus.seed ^ (0xa0761d6478bd642fULL * (index + 1)));
  const bool crlf = rng.chance(50);
  const bool final_line_end = !rng.chance(20);
  const std::string_view line_end = crlf ? "\r\n" : "\n";
  std::string text;
  text.reserve(target + 2048);
  while (text.size() < target) {
    const bench::ExportKey key{pick_client(rng, corpus, plan.region), plan.month, plan.year};
    bench::append_client_block(rng, key, static_cast<unsigned>(rng.between(1, 12)), line_end, text);
  }
  if (!final_line_end) text.resize(text.size() - line_end.size());
  return text;
}

bool write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s SIZE_MB SEED OUTPUT_DIR [FILES]\n", argv[0]);
    return 2;
  }
  const std::uint64_t total = std::strtoull(argv[1], nullptr, 10) * 1'000'000;
  const Corpus corpus{draw_clients(std::strtoull(argv[2], nullptr, 10)),
                      std::strtoull(argv[2], nullptr, 10)};
  const fs::path root = argv[3];
  const std::uint64_t files = std::max<std::uint64_t>(
      1, argc == 5 ? std::strtoull(argv[4], nullptr, 10) : total / FILE_BYTES);

  std::uint64_t written = 0;
  for (std::uint64_t index = 0; index < files; ++index) {
    const FilePlan plan = plan_file(index);
    const std::uint64_t target = (total - written) / (files - index);
    const std::string text = file_content(corpus, plan, index, target);
    fs::create_directories(root / plan.path.parent_path());
    if (!write_file(root / plan.path, text)) {
      std::fprintf(stderr, "cannot write %s\n", (root / plan.path).c_str());
      return 1;
    }
    written += text.size();
  }
  std::printf("%llu files, %llu bytes\n", static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(written));
  return 0;
}
