// The formula layer beside the run it follows.
//
// BM_TypicalRun: a typical run (population 1000, 1000 rows, 16 boosting stages of 16
// generations, functions +, -, *, /, ln on the Nguyen-7 data) on the processor backend, then the
// formula layer (simplification and refinement of every prefix) on its record. Counters:
// run_s, model_s and model_pct, the formula layer's time as a share of the run's; with the
// budget the command line gives the layer (workBudgetFor), budgeted_pct and
// budgeted_error_ratio (chosen selection error against the unbudgeted one); and the speeds that
// calibrate that budget, run_Mwork_per_s and model_Mwork_per_s (millions of work units per
// second, as the run and the layer count them).
//
// BM_Quality: the formula the layer chooses, scored on 1000 fresh rows the run never saw.
// Counters: test_r2, size, stages (chosen of all). Nguyen-7 (the example project) and
// y = P / (4 pi r^2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

#include "bench_examples.h"
#include "engine/run_context.h"
#include "engine/run_control.h"
#include "model/model_builder.h"
#include "model/model_choice.h"
#include "model/model_metrics.h"
#include "project/project_data.h"
#include "project/random_source.h"
#include "project/settings.h"

namespace tessavar {
namespace {

using bench::loadExample;
using bench::waitForRun;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

bool runToEnd(std::uint32_t seed) {
  seedGenerator(seed);
  if (!startAction()) return false;
  waitForRun();
  return !RunContext::instance().run.endedOnError.load();
}

void BM_TypicalRun(benchmark::State& state) {
  loadExample("nguyen7");
  Settings& s = Settings::instance();
  s.setInitialPopulation(1000);
  s.setStandardPopulation(1000);
  s.setGenerations(16);
  s.setBoostRounds(16);
  s.setBinaryFunctions(15u);     // + - * /
  s.setUnaryFunctions(1u << 8);  // ln
  s.setErrorPrecision(9);        // every stage: no early end at the threshold
  s.setHoldout(20);
  configureRunDevice("cpu", static_cast<int>(state.range(0)));
  double runSeconds = 0, modelSeconds = 0, nodes = 0, budgetSeconds = 0, errorRatio = 0;
  double runWork = 0, modelWork = 0;
  std::uint32_t seed = 1;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!runToEnd(seed++)) {
      state.SkipWithError("the run ended on an error");
      return;
    }
    const double runTime = seconds(start);
    runSeconds += runTime;
    const BoostRecord record = lastRunRecord();
    const auto modelStart = Clock::now();
    const model::ModelReport report = model::buildModelReport(record, {}, {});
    modelSeconds += seconds(modelStart);
    runWork += record.runWork;
    modelWork += report.work;
    if (!report.empty()) nodes += report.chosenModel().size;
    // The same with the budget the command line gives it.
    model::BuildOptions budgeted;
    budgeted.workBudget = model::workBudgetFor(record);
    const auto budgetStart = Clock::now();
    const model::ModelReport capped = model::buildModelReport(record, budgeted, {});
    budgetSeconds += seconds(budgetStart);
    if (!report.empty() && !capped.empty()) {
      const double full = model::selectionError(report.chosenModel());
      const double cut = model::selectionError(capped.chosenModel());
      errorRatio += cut / full;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["run_s"] = runSeconds / n;
  state.counters["model_s"] = modelSeconds / n;
  state.counters["model_pct"] = 100.0 * modelSeconds / runSeconds;
  state.counters["size"] = nodes / n;
  state.counters["budgeted_pct"] = 100.0 * budgetSeconds / runSeconds;
  state.counters["budgeted_error_ratio"] = errorRatio / n;
  state.counters["run_Mwork_per_s"] = runWork / runSeconds / 1e6;
  state.counters["model_Mwork_per_s"] = modelWork / modelSeconds / 1e6;
}

// Test rows from a formula of the inputs, inputs uniform in [low, high].
std::vector<std::vector<float>> testRows(
    int inputs, float low, float high, const std::function<double(const std::vector<float>&)>& f) {
  std::mt19937 g(424242);
  std::uniform_real_distribution<float> u(low, high);
  std::vector<std::vector<float>> rows(1000);
  for (auto& row : rows) {
    for (int j = 0; j < inputs; ++j) row.push_back(u(g));
    row.push_back(static_cast<float>(f(row)));
  }
  return rows;
}

void scoreChosen(benchmark::State& state, const std::vector<std::vector<float>>& test) {
  double r2 = 0, nodes = 0, chosen = 0, stages = 0;
  std::uint32_t seed = 1;
  for (auto _ : state) {
    if (!runToEnd(seed++)) {
      state.SkipWithError("the run ended on an error");
      return;
    }
    const BoostRecord record = lastRunRecord();
    const model::ModelReport report = model::buildModelReport(record, {}, {});
    if (report.empty()) continue;
    const model::PrefixModel& c = report.chosenModel();
    model::ScoringFacts facts;
    facts.metric = report.metric;
    facts.inputs = report.inputNames.size();
    std::vector<double> p = model::scoreRows(c.scores, test, false);
    const double testR2 = model::rSquared(facts, p, test);
    r2 += testR2;
    nodes += c.size;
    chosen += c.stages;
    stages += static_cast<double>(report.prefixes.size());
    state.SetLabel(report.summary);
    std::fprintf(stderr, "seed %u: test R^2 %.7f, %s\n", seed - 1, testR2, report.summary.c_str());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["test_r2"] = r2 / n;
  state.counters["size"] = nodes / n;
  state.counters["stages"] = chosen / n;
  state.counters["of_stages"] = stages / n;
}

void BM_QualityNguyen7(benchmark::State& state) {
  loadExample("nguyen7");
  Settings& s = Settings::instance();
  s.setHoldout(20);
  s.setKeepBestProgram(true);
  s.setErrorPrecision(6);
  s.setBinaryFunctions(15u);     // + - * /
  s.setUnaryFunctions(1u << 8);  // ln
  s.setZerothFunctions(0u);
  s.setInitialPopulation(1000);
  s.setStandardPopulation(1000);
  s.setGenerations(100);
  s.setBoostRounds(10);
  s.setMaxProgramSize(20);
  configureRunDevice("cpu", 0);
  scoreChosen(state, testRows(1, 0.0f, 2.0f, [](const std::vector<float>& x) {
                return std::log(x[0] + 1.0) + std::log(double{x[0]} * x[0] + 1.0);
              }));
}

// y = P / (4 pi r^2), P in [1, 10], r in [0.5, 3].
void BM_QualityInverseSquare(benchmark::State& state) {
  std::mt19937 g(9);
  std::uniform_real_distribution<float> power(1.0f, 10.0f), radius(0.5f, 3.0f);
  auto f = [](const std::vector<float>& x) { return x[0] / (4.0 * M_PI * x[1] * x[1]); };
  Rows rows(1000);
  for (auto& row : rows) {
    row = {std::round(power(g) * 1e4f) / 1e4f, std::round(radius(g) * 1e4f) / 1e4f};
    row.push_back(static_cast<float>(f(row)));
  }
  ProjectData::instance().setColumnNames({"P", "r", "I"});
  ProjectData::instance().setRows(std::move(rows));
  Settings& s = Settings::instance();
  s.resetToDefaults();
  s.setHoldout(20);
  s.setKeepBestProgram(true);
  s.setBinaryFunctions(15u);                                 // + - * /
  s.setZerothFunctions((1u << 1) | (1u << 2) | (1u << 15));  // 1, 2, pi
  s.setInitialPopulation(1000);
  s.setStandardPopulation(1000);
  s.setGenerations(60);
  s.setBoostRounds(6);
  s.setMaxProgramSize(16);
  configureRunDevice("cpu", 0);
  std::mt19937 tg(424242);
  std::vector<std::vector<float>> test(1000);
  for (auto& row : test) {
    row = {power(tg), radius(tg)};
    row.push_back(static_cast<float>(f(row)));
  }
  scoreChosen(state, test);
}

// Each example project as it is: the run log's last line.
void BM_Example(benchmark::State& state, const std::string& name) {
  loadExample(name);
  configureRunDevice("cpu", 0);
  std::uint32_t seed = 1;
  for (auto _ : state) {
    if (!runToEnd(seed++)) {
      state.SkipWithError("the run ended on an error");
      return;
    }
    const model::ModelReport report = model::buildModelReport(lastRunRecord(), {}, {});
    state.SetLabel(report.summary);
  }
}

BENCHMARK_CAPTURE(BM_Example, regression, std::string("regression"))
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Example, classification, std::string("classification"))
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Example, product_sine, std::string("product_sine"))
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_TypicalRun)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_QualityNguyen7)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_QualityInverseSquare)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace tessavar

BENCHMARK_MAIN();
