// boost_model.py, boost_model.cpp and boost_model.R compute the engine's own predictions: every
// operation on its own, real runs of every kind, and the cases that went wrong when the exports
// were read back from the view texts (constants known to six decimals only).
#include "model/boost_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "../engine/run_test_support.h"
#include "export_runner.h"
#include "functions/function_tables.h"
#include "functions/packed_node.h"
#include "model/record_evaluation.h"
#include "model_test_support.h"
#include "project/format_fixed.h"

namespace tessavar::model {
namespace {

namespace fs = std::filesystem;
using processor::OpKind;
using testing::Tool;

constexpr Tool kTools[] = {Tool::Python, Tool::Cpp, Tool::R};

// A folder per case; it stays after a failure, for a look at the generated files.
fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() /
                       ("tessavar_boost_export_" + std::to_string(getpid()) + "_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The engine's predictions of the record on `rows`, target-major.
std::vector<float> enginePredictions(const BoostRecord& record, const Rows& rows) {
  RecordEvaluator engine(record, rows);
  while (engine.stages() < record.stages.size()) engine.addStage();
  return engine.predictions();
}

// Runs the three exports of `record` on `rows` and expects each to agree with the engine.
void expectExportsAgree(const BoostRecord& record, const Rows& rows, const std::string& name,
                        double relative = 1e-5) {
  const RunnableCode code = boostModelCode(record);
  const fs::path dir = scratch(name);
  std::ofstream(dir / "boost_model.py") << code.python;
  std::ofstream(dir / "boost_model.cpp") << code.cpp;
  std::ofstream(dir / "boost_model.R") << code.r;
  testing::writeInputs(dir, record.inputNames, rows);
  const std::vector<float> engine = enginePredictions(record, rows);
  const auto targets = static_cast<std::size_t>(record.targetCount);
  for (Tool tool : kTools) {
    if (!testing::toolAvailable(tool)) {
      ADD_FAILURE() << testing::toolName(tool) << " is not installed (scripts/setup.sh)";
      continue;
    }
    const char* file = tool == Tool::Python ? "boost_model.py"
                       : tool == Tool::Cpp  ? "boost_model.cpp"
                                            : "boost_model.R";
    const auto run =
        testing::runModel(tool, dir, file, tool == Tool::Python ? "predict" : "tessavar_predict",
                          record.inputNames.size(), targets);
    ASSERT_TRUE(run.failure.empty()) << testing::toolName(tool) << ": " << run.failure;
    ASSERT_EQ(run.values.size(), rows.size()) << testing::toolName(tool);
    const auto a = testing::compare(engine, run.values, targets, relative);
    EXPECT_GT(a.compared, 0u);
    EXPECT_EQ(a.nanWhereNumber, 0u) << testing::toolName(tool) << " " << a.firstBad;
    EXPECT_EQ(a.beyond, 0u) << testing::toolName(tool) << " worst " << a.worst << ", "
                            << a.firstBad;
  }
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// Every operation, one target each, on rows inside every operation's domain; halves for the
// rounding operations and quotients with ties for remainder.

BoostRecord everyOperation(bool complex) {
  BoostRecord r = testing::emptyRecord(3);
  r.useComplex = complex;
  r.missingMarker = complex ? 999.0f : 0.0f;
  std::vector<RecordedProgram> programs;
  std::vector<std::string> names;
  for (int k = static_cast<int>(OpKind::Pow2); k <= static_cast<int>(OpKind::CutGreater); ++k) {
    const auto kind = static_cast<OpKind>(k);
    static const std::vector<OpKind> realOnly = {
        OpKind::Not,       OpKind::Round,         OpKind::Floor,      OpKind::Ceil,
        OpKind::Step,      OpKind::And,           OpKind::Or,         OpKind::Xor,
        OpKind::Remainder, OpKind::CondLessEqual, OpKind::CondGreater};
    const bool inReal = kind != OpKind::Conjugate && kind != OpKind::Swap;
    const bool inComplex = std::find(realOnly.begin(), realOnly.end(), kind) == realOnly.end();
    if (complex ? !inComplex : !inReal) continue;
    const int arity = k < static_cast<int>(OpKind::Add)             ? 1
                      : k < static_cast<int>(OpKind::CondLessEqual) ? 2
                                                                    : 3;
    float parameter = 0.0f;
    if (kind == OpKind::Gauss) parameter = std::sqrt(std::strtof(twoPiText(6).c_str(), nullptr));
    if (kind == OpKind::CondLessEqual || kind == OpKind::CondGreater) parameter = 0.6f;
    RecordedProgram p = {testing::op(kind, arity, parameter)};
    for (int a = 0; a < arity; ++a) p.push_back(testing::var(a));
    programs.push_back(p);
    names.push_back("op" + std::to_string(k));
  }
  r.targetCount = static_cast<std::int32_t>(programs.size());
  r.targetNames = names;
  r.baseScores.assign(programs.size(), 0.0f);
  r.stages.push_back(testing::stage(programs));
  return r;
}

class EveryOperation : public ::testing::TestWithParam<bool> {};

TEST_P(EveryOperation, AgreesWithTheEngineInEveryExport) {
  const bool complex = GetParam();
  const BoostRecord record = everyOperation(complex);
  // x0 in (0, 1), x1 in (1, 2), x2 in (-1, 1): inside the domain of every operation.
  const Rows rows = {{0.5f, 1.5f, -0.5f},       {0.9f, 1.1f, 0.5f},        {0.75f, 1.75f, 0.25f},
                     {0.125f, 1.125f, -0.875f}, {0.49999997f, 1.9f, 0.0f}, {0.25f, 1.0f, 0.75f},
                     {0.6f, 1.2f, -0.1f},       {0.3f, 1.6f, 0.99f}};
  ASSERT_GT(record.targetCount, complex ? 40 : 50);
  expectExportsAgree(record, rows, complex ? "operations_complex" : "operations_real");
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryOperation, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "complex" : "real"; });

// ---------------------------------------------------------------------------------------------
// The cases the text-based exports got wrong.

// PI as the engine's kernel has it (its text at six decimals, read as a float): sin of it is a
// tiny number, and the program divides by it.
TEST(BoostExport, KeepsTheTinyDivisorOfSinPi) {
  BoostRecord r = testing::emptyRecord(1);
  const float pi = std::strtof(formatFixed(kNamedConstants[15].value, 6).c_str(), nullptr);
  r.stages.push_back(testing::stage({{testing::op(OpKind::Div, 2), testing::var(0),
                                      testing::op(OpKind::Sin, 1), testing::num(pi)}},
                                    1.0f, 1.0f));
  r.learningRate = 0.1f;
  const Rows rows = testing::uniformRows(64, 1, -2.0f, 2.0f, 3);
  const std::vector<float> engine = enginePredictions(r, rows);
  EXPECT_GT(std::fabs(engine[3]), 1e5f);  // the divisor is about -9e-8 or -3e-7
  expectExportsAgree(r, rows, "sin_pi");
}

// Two ephemeral constants that print alike at six decimals ("sub ( 0.720803 , 0.720803 )")
// differ in the engine: their difference is a small divisor, not zero.
TEST(BoostExport, KeepsTwoConstantsThatPrintAlikeApart) {
  BoostRecord r = testing::emptyRecord(2);
  const float a = ephemeralValue(makeNode(0, 0, 3023260));
  const float b = ephemeralValue(makeNode(0, 0, 3023261));
  ASSERT_EQ(formatFixed(a, 6), formatFixed(b, 6));
  ASSERT_NE(a, b);
  r.stages.push_back(testing::stage(
      {{testing::op(OpKind::Add, 2), testing::var(1), testing::op(OpKind::Div, 2), testing::var(0),
        testing::op(OpKind::Sub, 2), testing::num(a), testing::num(b)}}));
  r.learningRate = 0.5f;
  const Rows rows = testing::uniformRows(64, 2, 0.0f, 2.0f, 4);
  expectExportsAgree(r, rows, "constants_alike");
}

// A stage whose program is not finite on some rows (log of a negative input, a division by an
// input that is zero): the engine adds M * MAX_FLOAT there, and so do the exports; a hidden
// output that fails fails the row for the target too.
TEST(BoostExport, FailedRowsCarryTheEnginesValue) {
  BoostRecord r = testing::emptyRecord(2, LEAST_SQUARE_ERROR_TANH);
  r.hiddenCount = 1;
  r.learningRate = 0.5f;
  r.stages.push_back(
      testing::stage({{testing::op(OpKind::Log, 1), testing::var(0)},
                      {testing::op(OpKind::Add, 2), testing::var(0), testing::num(0.25f)}},
                     1.0f));
  r.stages.push_back(
      testing::stage({{testing::op(OpKind::Mul, 2), testing::var(1), testing::num(2.0f)},
                      {testing::op(OpKind::Div, 2), testing::num(1.0f), testing::var(0)}},
                     0.5f));
  Rows rows = testing::uniformRows(40, 2, -1.0f, 1.0f, 5);
  rows[3][1] = 0.0f;  // 2 * x1 = 0: the second stage divides by zero there
  rows[4][0] = 0.0f;  // log(0) = -inf
  const std::vector<float> engine = enginePredictions(r, rows);
  int failed = 0;
  for (float v : engine) failed += std::fabs(v) > 1e37f;
  EXPECT_GT(failed, 5);
  expectExportsAgree(r, rows, "failed_rows");
}

// The Nguyen-7 configuration of the report (y = log(x+1) + log(x^2+1), +, -, *, /, log,
// population 1000, 100 generations, seed 1; fewer stages to keep the test short) and a physics
// formula with PI, y = P / (4 pi r^2): the exports give a number wherever the engine does and
// agree with it.
Rows csvRows(const std::string& path) {
  Rows rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<float> row;
    for (char* p = line.data(); *p;) {
      row.push_back(std::strtof(p, &p));
      if (*p == ',') ++p;
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(BoostExport, NguyenSevenRun) {
  const Rows rows = csvRows(std::string(TESSAVAR_SOURCE_DIR) + "/examples/nguyen7.csv");
  ASSERT_EQ(rows.size(), 1000u);
  testing::useTestProject(rows, {"x", "y"});
  configureRunDevice("cpu", 0);
  seedGenerator(1);
  Settings& s = Settings::instance();
  s.setBinaryFunctions(0b1111u);  // +, -, *, /
  s.setUnaryFunctions(1u << 8);   // log
  s.setInitialPopulation(1000);
  s.setStandardPopulation(1000);
  s.setGenerations(100);
  s.setBoostRounds(2);
  const auto run = testing::runToEnd();
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.endedOnError) << run.lines.back();
  const BoostRecord record = lastRunRecord();
  ASSERT_FALSE(record.empty());
  expectExportsAgree(record, record.trainingRows, "nguyen7");
}

TEST(BoostExport, PhysicsFormulaRun) {
  const Rows rows = testing::formulaRows(300, 2, 0.5f, 4.0f, [](const std::vector<float>& x) {
    return std::vector<float>{x[0] / (4.0f * 3.14159265f * x[1] * x[1])};
  });
  testing::useTestProject(rows, {"P", "r", "I"});
  configureRunDevice("cpu", 0);
  Settings& s = Settings::instance();
  s.setBinaryFunctions(0b1111u);
  s.setUnaryFunctions(1u << 1);                   // pow2
  s.setZerothFunctions((1u << 15) | (1u << 19));  // pi, pi squared
  s.setInitialPopulation(500);
  s.setStandardPopulation(500);
  s.setGenerations(30);
  s.setBoostRounds(3);
  const auto run = testing::runToEnd();
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.endedOnError) << run.lines.back();
  const BoostRecord record = lastRunRecord();
  ASSERT_FALSE(record.empty());
  expectExportsAgree(record, record.trainingRows, "physics");
}

// ---------------------------------------------------------------------------------------------
// Real runs: the exports agree with the run's own boost values on its training and holdout rows.

struct RunCase {
  const char* name;
  std::int32_t metric = LEAST_SQUARE_ERROR;
  std::int32_t hidden = 0;
  std::int32_t targets = 1;
  bool complex = false;
  bool softmax = false;
  bool normalize = false;
  bool rebase = false;
  std::uint32_t unary = 0;
  std::uint32_t binary = 15;
  std::uint32_t named = 0;
  std::int32_t holdout = 20;
  std::int32_t stages = 3;
  float learningRate = 0.5f;
  bool optimize = false;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

Rows rowsFor(const RunCase& c) {
  const bool classes = isLogMetric(c.metric);
  return testing::formulaRows(160, 3, -2.0f, 2.0f, [&](const std::vector<float>& x) {
    const float v = x[0] * x[1] + std::sin(2.0f * x[2]) - 0.25f;
    if (!classes) {
      std::vector<float> t{v};
      if (c.targets == 2) t.insert(t.begin(), x[0] - x[2]);
      return t;
    }
    if (c.targets == 2) return std::vector<float>{v > 0 ? 1.0f : 0.0f, v > 0 ? 0.0f : 1.0f};
    return std::vector<float>{v > 0 ? 1.0f : 0.0f};
  });
}

class RunExports : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunExports, AgreeWithTheRunsOwnBoostValues) {
  const RunCase& c = GetParam();
  const Rows rows = rowsFor(c);
  testing::useTestProject(rows, testing::columnNamesFor(3, static_cast<std::size_t>(c.targets)));
  Settings& s = Settings::instance();
  s.setMetric(c.metric);
  s.setHiddenCount(c.hidden);
  s.setTargetCount(c.targets);
  s.setUseComplex(c.complex);
  s.setSoftmax(c.softmax);
  s.setNormalize(c.normalize);
  s.setRebase(c.rebase);
  s.setUnaryFunctions(c.unary);
  s.setBinaryFunctions(c.binary);
  s.setZerothFunctions(c.named);
  s.setHoldout(c.holdout);
  s.setOptimize(c.optimize);
  s.setBoostRounds(c.stages);
  s.setLearningRate(c.learningRate);
  s.setGenerations(8);
  const auto run = testing::runToEnd();
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.endedOnError) << run.lines.back();
  const BoostRecord record = lastRunRecord();
  ASSERT_FALSE(record.empty());
  // The oracle itself: the record gives back the run's boost values exactly.
  {
    RecordEvaluator engine(record, record.trainingRows);
    while (engine.stages() < record.stages.size()) engine.addStage();
    ASSERT_EQ(engine.boost(), record.trainingBoost);
  }
  Rows all = record.trainingRows;
  all.insert(all.end(), record.holdoutRows.begin(), record.holdoutRows.end());
  expectExportsAgree(record, all, std::string("run_") + c.name);
}

constexpr std::uint32_t kTranscendental = (1u << 4) | (1u << 8) | (1u << 11) | (1u << 14) |
                                          (1u << 15) | (1u << 16) | (1u << 17) | (1u << 21);

INSTANTIATE_TEST_SUITE_P(
    Models, RunExports,
    ::testing::Values(
        RunCase{.name = "real_stages"},
        RunCase{.name = "transcendental_named_optimized",
                .unary = kTranscendental,
                .named = (1u << 7) | (1u << 15),
                .optimize = true},
        RunCase{.name = "hidden_tanh", .metric = LEAST_SQUARE_ERROR_TANH, .hidden = 2},
        RunCase{.name = "hidden_plain", .hidden = 1, .stages = 2},
        RunCase{.name = "complex", .complex = true, .unary = (1u << 16) | (1u << 4)},
        RunCase{.name = "complex_hidden",
                .metric = ABSOLUTE_ERROR_TANH,
                .hidden = 1,
                .complex = true,
                .stages = 2},
        RunCase{.name = "log_loss", .metric = LOG_ERROR, .rebase = true},
        RunCase{.name = "softmax_two_targets",
                .metric = LOG_ERROR,
                .targets = 2,
                .softmax = true,
                .normalize = true,
                .rebase = true,
                .stages = 2},
        RunCase{.name = "two_targets", .targets = 2, .stages = 2, .learningRate = 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessavar::model
