// CSV import throughput and peak memory on a generated 1,000,000-row x 12-column file.
// Prints MB/s (bytes_per_second) and the import's peak resident memory against the float payload.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <shared_mutex>
#include <string>

#include "data/csv_reader.h"
#include "project/project_data.h"

namespace {

constexpr int kRows = 1'000'000;
constexpr int kColumns = 12;

const std::string& generatedFile() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "tessavar_bench_1m_x12.csv").string();
    if (std::filesystem::exists(p)) return p;
    std::mt19937 g(2024);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    std::FILE* f = std::fopen(p.c_str(), "w");
    for (int c = 0; c < kColumns; ++c) std::fprintf(f, c ? ",x%d" : "x%d", c);
    std::fputc('\n', f);
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kColumns; ++c) std::fprintf(f, c + 1 < kColumns ? "%.6g," : "%.6g\n", value(g));
    std::fclose(f);
    return p;
  }();
  return path;
}

// Resident memory figures of this process, in kB, from /proc/self/status.
long statusField(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = -1;
  while (in >> key) {
    if (key == name) {
      in >> value;
      return value;
    }
    in.ignore(4096, '\n');
  }
  return -1;
}

// Starts a new peak-memory measurement (the kernel resets VmHWM to the current RSS).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void CsvImport(benchmark::State& state) {
  const std::string& path = generatedFile();
  const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
  std::shared_mutex importLock;
  double worstRatio = 0, peakMb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tessavar::ProjectData::instance().reset();  // the previous data set is freed first
    resetPeak();
    const long baseline = statusField("VmRSS:");
    state.ResumeTiming();
    tessavar::readCsv(importLock, path);
    state.PauseTiming();
    const long peak = statusField("VmHWM:");
    const double payload = static_cast<double>(kRows) * kColumns * sizeof(float);
    const double growth = static_cast<double>(peak - baseline) * 1024.0;
    worstRatio = std::max(worstRatio, growth / payload);
    peakMb = std::max(peakMb, growth / 1e6);
    if (tessavar::ProjectData::instance().viewRows().rows.size() != kRows) state.SkipWithError("rows missing");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes * state.iterations());
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["payload_MB"] = kRows * kColumns * 4 / 1e6;
  state.counters["peak_growth_MB"] = peakMb;
  state.counters["peak_over_payload"] = worstRatio;
  tessavar::ProjectData::instance().reset();
}
BENCHMARK(CsvImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The parser alone on text already in memory.
void CsvParseInMemory(benchmark::State& state) {
  std::ifstream in(generatedFile(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  for (auto _ : state) {
    auto data = tessavar::parseCsv(text);
    benchmark::DoNotOptimize(data.rows.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(CsvParseInMemory)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
