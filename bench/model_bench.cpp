// The formula layer beside the run it follows.
//
// BM_TypicalRun: a typical run (population 1000, 1000 rows, 16 boosting stages of 16
// generations, functions +, -, *, /, ln on the Nguyen-7 data) on the processor backend, then the
// formula layer (simplification and refinement of every prefix) on its record. Counters:
// run_s, model_s and model_pct, the formula layer's time as a share of the run's.
//
// BM_Quality: the formula the layer chooses, scored on 1000 fresh rows the run never saw.
// Counters: test_r2, size, stages (chosen of all). Nguyen-7 (the example project) and
// y = P / (4 pi r^2).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "data/csv_reader.h"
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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kExamples = fs::path(__FILE__).parent_path().parent_path() / "examples";

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

bool runToEnd(std::uint32_t seed) {
  seedGenerator(seed);
  if (!startAction()) return false;
  RunContext& context = RunContext::instance();
  while (context.run.engineActive.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  context.stopRun();
  return !context.run.endedOnError.load();
}

void loadExample(const std::string& name) {
  Settings& settings = Settings::instance();
  settings.readProjectFile((kExamples / (name + ".tvp")).string());
  CsvData data;
  readCsvFile((kExamples / settings.getDataFile()).string(), data, {});
  ProjectData::instance().setColumnNames(std::move(data.columnNames));
  ProjectData::instance().setRows(std::move(data.rows));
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
    if (!report.empty()) nodes += report.chosenModel().size;
    // The same with the budget a caller gives it: a tenth of the run's time.
    model::BuildOptions budgeted;
    budgeted.secondsBudget = 0.1 * runTime;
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

// TEMP debugging text
std::string text(const model::Expr& e) {
  using model::Fn;
  switch (e.fn) {
    case Fn::Constant:
      return fmt::format("{:.6g}", e.value);
    case Fn::Variable:
      return "x" + std::to_string(e.variable);
    case Fn::Add:
    case Fn::Mul: {
      std::string s = "(";
      for (std::size_t i = 0; i < e.args.size(); ++i)
        s += (i ? (e.fn == Fn::Add ? " + " : "*") : "") + text(e.args[i]);
      return s + ")";
    }
    case Fn::Pow:
      return text(e.args[0]) + "^" + text(e.args[1]);
    default: {
      std::string s = std::string(model::fnName(e.fn)) + "(";
      for (std::size_t i = 0; i < e.args.size(); ++i) s += (i ? ", " : "") + text(e.args[i]);
      return s + ")";
    }
  }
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
    if (std::getenv("TV_DUMP"))
      for (const auto& p : report.prefixes)
        std::fprintf(stderr, "  k=%d size=%d train=%.3g hold=%.3g simp=%d ref=%d test=%.7f %s\n",
                     p.stages, p.size, p.trainingError, p.holdoutError, p.simplified, p.refined,
                     model::rSquared(facts, model::scoreRows(p.scores, test, false), test),
                     text(p.scores[0]).c_str());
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
  s.setInitialPopulation(1000);
  s.setStandardPopulation(1000);
  s.setGenerations(20);
  s.setBoostRounds(8);
  s.setBinaryFunctions(15u);
  s.setHoldout(20);
  s.setMaxProgramSize(15);
  configureRunDevice("cpu", 0);
  std::mt19937 tg(424242);
  std::vector<std::vector<float>> test(1000);
  for (auto& row : test) {
    row = {power(tg), radius(tg)};
    row.push_back(static_cast<float>(f(row)));
  }
  scoreChosen(state, test);
}

BENCHMARK(BM_TypicalRun)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_QualityNguyen7)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_QualityInverseSquare)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace tessavar

BENCHMARK_MAIN();
