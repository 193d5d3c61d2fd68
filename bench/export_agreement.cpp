// How often the runnable exports of the boosted model depart from the engine: many small random
// runs with division and transcendental functions, each exported (boost_model.py, .cpp, .R) and
// run with the language's own tools on the run's training rows, compared with the engine's own
// values (the record's final boost through the output link).
//
// BM_ExportAgreement/N: N runs (seeds 1..N). Counters: runs; per language the runs with a row
// beyond 1e-5 relative (at the scale of the values) and beyond 1e-6, the rows where the export
// gave no number where the engine did, and the largest relative difference seen. Each run beyond
// the tolerance is described on standard error (its programs and the row), so a reader can tell a
// program that amplifies an ulp of a library function from a fault. Needs /usr/bin/python3 with
// numpy, c++ and Rscript; takes several seconds per run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "../tests/model/export_runner.h"
#include "engine/run_context.h"
#include "engine/run_control.h"
#include "model/boost_export.h"
#include "model/formula_text.h"
#include "model/record_evaluation.h"
#include "model/record_expression.h"
#include "project/metric.h"
#include "project/project_data.h"
#include "project/random_source.h"
#include "project/settings.h"

namespace tessavar {
namespace {

namespace fs = std::filesystem;
using testing::Tool;

struct Formula {
  const char* text;
  float (*f)(const std::vector<float>&);
  float low, high;
};

const Formula kFormulas[] = {
    {"x0/x1 + sin(x2)", [](const std::vector<float>& x) { return x[0] / x[1] + std::sin(x[2]); },
     0.5f, 3.0f},
    {"log(x0+1) + log(x0^2+1)",
     [](const std::vector<float>& x) { return std::log(x[0] + 1) + std::log(x[0] * x[0] + 1); },
     0.0f, 2.0f},
    {"P/(4 pi r^2)", [](const std::vector<float>& x) { return x[0] / (12.566371f * x[1] * x[1]); },
     0.5f, 4.0f},
    {"exp(-x0^2) * cos(x1)",
     [](const std::vector<float>& x) { return std::exp(-x[0] * x[0]) * std::cos(x[1]); }, -2.0f,
     2.0f},
    {"x0*x1/(x2+2)", [](const std::vector<float>& x) { return x[0] * x[1] / (x[2] + 2.0f); }, -1.5f,
     1.5f},
    {"sqrt(x0)*tanh(x1) - x2",
     [](const std::vector<float>& x) { return std::sqrt(x[0]) * std::tanh(x[1]) - x[2]; }, 0.1f,
     3.0f},
};

// One random run on the processor backend; false when it did not end normally.
bool randomRun(std::uint32_t seed) {
  std::mt19937 g(seed);
  const Formula& formula = kFormulas[seed % std::size(kFormulas)];
  std::uniform_real_distribution<float> u(formula.low, formula.high);
  Rows rows;
  for (int i = 0; i < 200; ++i) {
    std::vector<float> x;
    for (int j = 0; j < 3; ++j) x.push_back(std::round(u(g) * 1e4f) / 1e4f);
    const float y = formula.f(x);
    x.push_back(y);
    rows.push_back(x);
  }
  Settings& s = Settings::instance();
  s.resetToDefaults();
  ProjectData::instance().setColumnNames({"x0", "x1", "x2", "y"});
  ProjectData::instance().setRows(rows);
  // Division always; a random half of sqrt, ln, sin, cos, tanh, exp, gauss; PI and e sometimes.
  const std::uint32_t transcendental[] = {1u << 4,  1u << 8,  1u << 16, 1u << 17,
                                          1u << 21, 1u << 11, 1u << 15};
  std::uint32_t unary = 0;
  for (std::uint32_t bit : transcendental)
    if (g() % 2) unary |= bit;
  s.setUnaryFunctions(unary ? unary : (1u << 8));
  s.setBinaryFunctions(0b1111u);
  s.setZerothFunctions(g() % 2 ? ((1u << 15) | (1u << 7)) : 0u);
  if (g() % 2) s.setDummyValues({0.720803f, 0.25f});
  s.setMetric(g() % 3 == 0 ? LEAST_SQUARE_ERROR_TANH : LEAST_SQUARE_ERROR);
  s.setOptimize(g() % 2 == 0);
  s.setInitialPopulation(200);
  s.setStandardPopulation(200);
  s.setGenerations(10 + static_cast<std::int32_t>(g() % 10));
  s.setBoostRounds(3 + static_cast<std::int32_t>(g() % 3));
  s.setLearningRate(g() % 2 ? 0.5f : 1.0f);
  s.setMaxProgramSize(12 + static_cast<std::int32_t>(g() % 8));
  configureRunDevice("cpu", 0);
  seedGenerator(seed);
  RunContext& context = RunContext::instance();
  if (!startAction()) return false;
  while (context.run.engineActive.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  context.stopRun();
  return !context.run.endedOnError.load();
}

std::string describeRun(const BoostRecord& record) {
  std::string text;
  for (std::size_t k = 0; k < record.stages.size(); ++k)
    text += "  stage " + std::to_string(k + 1) + ": " +
            model::plainFormula(model::programExpr(record, record.stages[k].programs.back(), {}),
                                record.inputNames) +
            "\n";
  return text;
}

void BM_ExportAgreement(benchmark::State& state) {
  const auto runs = static_cast<std::uint32_t>(state.range(0));
  const fs::path dir =
      fs::temp_directory_path() / ("tessavar_export_agreement_" + std::to_string(getpid()));
  constexpr Tool kTools[] = {Tool::Python, Tool::Cpp, Tool::R};
  double beyond[3] = {0, 0, 0}, nanRows[3] = {0, 0, 0}, worst[3] = {0, 0, 0}, done = 0;
  double beyondMillionth[3] = {0, 0, 0};  // runs with a row beyond 1e-6
  for (auto _ : state) {
    for (std::uint32_t seed = 1; seed <= runs; ++seed) {
      if (!randomRun(seed)) continue;
      const BoostRecord record = lastRunRecord();
      if (record.empty()) continue;
      ++done;
      fs::remove_all(dir);
      fs::create_directories(dir);
      const model::RunnableCode code = model::boostModelCode(record);
      std::ofstream(dir / "boost_model.py") << code.python;
      std::ofstream(dir / "boost_model.cpp") << code.cpp;
      std::ofstream(dir / "boost_model.R") << code.r;
      testing::writeInputs(dir, record.inputNames, record.trainingRows);
      model::RecordEvaluator engine(record, record.trainingRows);
      while (engine.stages() < record.stages.size()) engine.addStage();
      const std::vector<float> expected = engine.predictions();
      for (int k = 0; k < 3; ++k) {
        const Tool tool = kTools[k];
        const char* file = tool == Tool::Python ? "boost_model.py"
                           : tool == Tool::Cpp  ? "boost_model.cpp"
                                                : "boost_model.R";
        const auto ran = testing::runModel(tool, dir, file,
                                           tool == Tool::Python ? "predict" : "tessavar_predict",
                                           record.inputNames.size(), 1);
        if (!ran.failure.empty() || ran.values.size() != record.trainingRows.size()) {
          std::fprintf(stderr, "seed %u %s failed: %s\n", seed, testing::toolName(tool),
                       ran.failure.c_str());
          ++beyond[k];
          continue;
        }
        const auto a = testing::compare(expected, ran.values, 1, 1e-5);
        worst[k] = std::max(worst[k], a.worst);
        nanRows[k] += static_cast<double>(a.nanWhereNumber);
        if (a.worst > 1e-6) {
          ++beyondMillionth[k];
          std::fprintf(stderr, "seed %u %s: worst %.3g\n", seed, testing::toolName(tool), a.worst);
        }
        if (a.beyond > 0 || a.nanWhereNumber > 0) {
          ++beyond[k];
          std::fprintf(
              stderr, "seed %u %s: %zu rows beyond 1e-5 (worst %.3g), %zu without a number; %s\n%s",
              seed, testing::toolName(tool), a.beyond, a.worst, a.nanWhereNumber,
              a.firstBad.c_str(), describeRun(record).c_str());
        }
      }
    }
  }
  fs::remove_all(dir);
  state.counters["runs"] = done;
  state.counters["python_runs_beyond"] = beyond[0];
  state.counters["cpp_runs_beyond"] = beyond[1];
  state.counters["r_runs_beyond"] = beyond[2];
  state.counters["python_nan_rows"] = nanRows[0];
  state.counters["cpp_nan_rows"] = nanRows[1];
  state.counters["r_nan_rows"] = nanRows[2];
  state.counters["python_runs_beyond_1e-6"] = beyondMillionth[0];
  state.counters["cpp_runs_beyond_1e-6"] = beyondMillionth[1];
  state.counters["r_runs_beyond_1e-6"] = beyondMillionth[2];
  state.counters["python_worst"] = worst[0];
  state.counters["cpp_worst"] = worst[1];
  state.counters["r_worst"] = worst[2];
}
BENCHMARK(BM_ExportAgreement)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tessavar

BENCHMARK_MAIN();
