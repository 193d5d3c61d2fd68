// Time per generation, split into the population's evaluation and everything else the engine
// does in a generation (ranking, breeding, row sampling, evaluator set-up, code texts), for the
// example projects and for population 1024 on 10,000 rows. Whole runs go through the Start
// action on the processor backend; the engine times its generations 1.. of every stage.
//
// Counters: gen_ms (mean time of a generation), eval_ms (of it, inside the evaluators),
// rest_pct (the share of the rest; it should stay below 10%).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "bench_examples.h"
#include "engine/run_context.h"
#include "engine/run_control.h"
#include "project/project_data.h"
#include "project/random_source.h"
#include "project/settings.h"

namespace tessavar {
namespace {

using bench::loadExample;
using bench::waitForRun;

// Runs the current Settings and ProjectData data to the end and reports the split.
void runAndReport(benchmark::State& state, int threads) {
  configureRunDevice("cpu", threads);
  double generationSeconds = 0, evaluationSeconds = 0;
  std::int64_t generations = 0;
  for (auto _ : state) {
    seedGenerator(1);
    if (!startAction()) {
      state.SkipWithError("the run did not start");
      return;
    }
    waitForRun();
    const RunState& run = RunContext::instance().run;
    if (run.endedOnError.load()) {
      state.SkipWithError("the run ended on an error");
      return;
    }
    generationSeconds += run.generationSeconds;
    evaluationSeconds += run.evaluationSeconds;
    generations += run.generationsTimed;
  }
  if (generations == 0) return;
  const double perGeneration = generationSeconds / static_cast<double>(generations);
  const double evaluation = evaluationSeconds / static_cast<double>(generations);
  state.counters["gen_ms"] = perGeneration * 1e3;
  state.counters["eval_ms"] = evaluation * 1e3;
  state.counters["rest_pct"] = 100.0 * (perGeneration - evaluation) / perGeneration;
  state.counters["generations"] = static_cast<double>(generations);
}

void BM_ExampleGeneration(benchmark::State& state, const std::string& name) {
  loadExample(name);
  // Every generation of every stage: no early end at the error threshold.
  Settings::instance().setErrorPrecision(9);
  runAndReport(state, static_cast<int>(state.range(0)));
}

// Population 1024 on 10,000 rows of five inputs, y = x0*x1 + sin(x2) - x3/2.
void BM_LargeGeneration(benchmark::State& state) {
  std::mt19937 g(7);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  Rows rows(10000);
  for (auto& row : rows) {
    for (int j = 0; j < 5; ++j) row.push_back(u(g));
    row.push_back(row[0] * row[1] + std::sin(row[2]) - 0.5f * row[3]);
  }
  ProjectData::instance().setColumnNames({"x0", "x1", "x2", "x3", "x4", "y"});
  ProjectData::instance().setRows(std::move(rows));
  Settings& s = Settings::instance();
  s.resetToDefaults();
  s.setInitialPopulation(1024);
  s.setStandardPopulation(1024);
  s.setGenerations(16);
  s.setBoostRounds(1);
  s.setErrorPrecision(9);
  s.setUnaryFunctions(1u << 16);  // sin
  runAndReport(state, static_cast<int>(state.range(0)));
}

BENCHMARK_CAPTURE(BM_ExampleGeneration, regression, std::string("regression"))
    ->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_ExampleGeneration, classification, std::string("classification"))
    ->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_ExampleGeneration, product_sine, std::string("product_sine"))
    ->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_ExampleGeneration, nguyen7, std::string("nguyen7"))
    ->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_LargeGeneration)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace tessavar

BENCHMARK_MAIN();
