/*
 * Checks that replaying a run's record gives the run's own numbers. Each parameterized case runs a
 * real search with its metric, hidden outputs and complex setting, then recomputes the boost
 * vectors of the training and held-out rows from the recorded stages and allows at most 2 ULPs of
 * difference. Two hand-built records then check the evaluator's logistic predictions on
 * tanh-clamped scores and how a row whose program value is not finite is marked and replaced.
 */
#include "model/record_evaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "../engine/run_test_support.h"
#include "engine/run_control.h"
#include "model_test_support.h"

namespace tessavar::model {
namespace {

// Distance in units in the last place between two floats of the same sign.
std::int64_t ulps(float a, float b) {
  // Catches 0.0f against -0.0f too, whose sign bits differ and would otherwise count as maximally
  // far apart.
  if (a == b) return 0;
  std::int32_t ia, ib;
  std::memcpy(&ia, &a, sizeof a);
  std::memcpy(&ib, &b, sizeof b);
  // Integer order of the bit patterns follows float order only within one sign, so opposite signs
  // count as infinitely far apart.
  if ((ia < 0) != (ib < 0)) return std::numeric_limits<std::int64_t>::max();
  // Adjacent floats differ by 1: 1.0f and the next float above it give 1.
  return std::llabs(static_cast<std::int64_t>(ia) - static_cast<std::int64_t>(ib));
}

struct RunCase {
  const char* name;
  std::int32_t metric;
  std::int32_t hidden;
  bool complex;
  bool classification;
  bool optimize;
};

class RecordReproducesRun : public ::testing::TestWithParam<RunCase> {};

// A real run on the processor backend; evaluating the record's stages gives the run's own boost
// vectors.
TEST_P(RecordReproducesRun, OnTrainingAndHoldoutRows) {
  const RunCase& k = GetParam();
  const bool classify = k.classification;
  // 400 rows of two inputs in [-1, 1], one target either a 0/1 label or a smooth function.
  const Rows rows = testing::formulaRows(400, 2, -1.0f, 1.0f, [&](const std::vector<float>& x) {
    if (classify) return std::vector<float>{x[0] + x[1] * x[1] > 0.2f ? 1.0f : 0.0f};
    return std::vector<float>{std::sin(2.0f * x[0]) + x[0] * x[1]};
  });
  testing::useTestProject(rows, testing::columnNamesFor(2, 1));
  Settings& s = Settings::instance();
  s.setMetric(k.metric);
  s.setHiddenCount(k.hidden);
  s.setUseComplex(k.complex);
  s.setBoostRounds(4);
  s.setLearningRate(0.5f);
  s.setRebase(true);
  s.setHoldout(25);
  s.setOptimize(k.optimize);
  s.setGenerations(4);
  s.setUnaryFunctions((1u << 16) | (1u << 11) | (1u << 21) | (1u << 5) | (1u << 4));
  s.setBinaryFunctions(15u);
  const auto run = testing::runToEnd();
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.endedOnError);
  const BoostRecord record = lastRunRecord();
  ASSERT_EQ(record.stages.size(), 4u);
  ASSERT_FALSE(record.holdoutRows.empty());
  for (const bool holdout : {false, true}) {
    const auto& data = holdout ? record.holdoutRows : record.trainingRows;
    const auto& expected = holdout ? record.holdoutBoost : record.trainingBoost;
    const std::vector<float> got = recordBoost(record, record.stages.size(), data);
    ASSERT_EQ(got.size(), expected.size());
    std::int64_t worst = 0;
    // Worst ULP distance over every value of the vector.
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, ulps(got[i], expected[i]));
    EXPECT_LE(worst, 2) << (holdout ? "holdout" : "training");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RecordReproducesRun,
    ::testing::Values(RunCase{"least_squares", LEAST_SQUARE_ERROR, 0, false, false, true},
                      RunCase{"tanh_with_hidden_outputs", LEAST_SQUARE_ERROR_TANH, 2, false, false,
                              false},
                      RunCase{"log_loss", LOG_ERROR, 0, false, true, true},
                      RunCase{"complex", ABSOLUTE_ERROR, 1, true, false, false}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST(RecordEvaluator, PredictionsAreTheKernelsClampedLink) {
  BoostRecord record = testing::emptyRecord(1, LOG_ERROR);
  // Each row is one input followed by its target.
  record.trainingRows = {{0.0f, 0.0f}, {1.0f, 0.0f}, {100.0f, 0.0f}, {-100.0f, 0.0f}};
  record.stages.push_back(testing::stage({{testing::var(0)}}));
  RecordEvaluator e(record, record.trainingRows);
  e.addStage();
  const std::vector<float> p = e.predictions();
  ASSERT_EQ(p.size(), 4u);
  // The stage adds lr * tanh(x): scores 0, tanh 1, 1, -1.
  EXPECT_FLOAT_EQ(p[0], 0.5f);
  EXPECT_NEAR(p[1], 1.0 / (1.0 + std::exp(-std::tanh(1.0))), 1e-6);
  EXPECT_NEAR(p[2], 1.0 / (1.0 + std::exp(-1.0)), 1e-6);
  EXPECT_NEAR(p[3], 1.0 / (1.0 + std::exp(1.0)), 1e-6);
}

// Log of -4 is not finite: that row is marked in dodgy and contributes multiplier times
// failedRowValue, while the first row gives 0.5 * log 4 with learning rate 1.
TEST(RecordEvaluator, ARowWithANonFiniteProgramValueFoldsMaxFloat) {
  BoostRecord record = testing::emptyRecord(1);
  record.trainingRows = {{4.0f, 0.0f}, {-4.0f, 0.0f}};
  using K = processor::OpKind;
  record.stages.push_back(testing::stage({{testing::op(K::Log, 1), testing::var(0)}}, 0.5f));
  RecordEvaluator e(record, record.trainingRows);
  e.addStage();
  EXPECT_FLOAT_EQ(e.boost()[0], 0.5f * std::log(4.0f));
  EXPECT_EQ(e.dodgy()[0], 0);
  EXPECT_EQ(e.dodgy()[1], 1);
  EXPECT_FLOAT_EQ(e.boost()[1], 0.5f * record.failedRowValue);
}

}  // namespace
}  // namespace tessavar::model
