#include "model/model_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/model_builder.h"
#include "model_test_support.h"

namespace tessavar::model {
namespace {

struct ChoiceCase {
  const char* name;
  std::vector<int> sizes;
  std::vector<double> training;
  std::vector<double> holdout;  // empty: no holdout rows
  std::int32_t precision;
  double baseline;
  std::vector<std::int32_t> front;
  std::int32_t chosen;
};

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, FrontAndChosenPrefix) {
  const ChoiceCase& k = GetParam();
  ModelReport report;
  report.errorPrecision = k.precision;
  report.baselineError = k.baseline;
  for (std::size_t i = 0; i < k.sizes.size(); ++i) {
    PrefixModel p;
    p.stages = static_cast<std::int32_t>(i + 1);
    p.size = k.sizes[i];
    p.trainingError = k.training[i];
    if (!k.holdout.empty()) p.holdoutError = k.holdout[i];
    report.prefixes.push_back(p);
  }
  chooseModel(report);
  EXPECT_EQ(report.front, k.front);
  EXPECT_EQ(report.chosen, k.chosen);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    Cases, Choice,
    ::testing::Values(
        // The held-out rows decide; the longer prefix whose error is only 0.4 % lower ties.
        ChoiceCase{"holdout_decides",
                   {3, 9, 15, 20},
                   {0.4, 0.09, 0.05, 0.01},
                   {0.5, 0.1004, 0.1, 0.2},
                   6,
                   1.0,
                   {0, 1, 2},
                   1},
        // Without holdout rows the training error decides.
        ChoiceCase{
            "training_without_holdout", {3, 9, 15}, {0.5, 0.2, 0.1}, {}, 6, 1.0, {0, 1, 2}, 2},
        // Errors within the run's precision of the constant model's error tie: the smaller
        // formula wins. On data of a smaller scale the same errors are far apart.
        ChoiceCase{"equal_at_precision", {10, 3}, {1e-7, 4e-7}, {}, 6, 0.5, {1, 0}, 1},
        ChoiceCase{"distinct_at_precision", {10, 3}, {1e-7, 4e-7}, {}, 9, 0.5, {1, 0}, 0},
        ChoiceCase{"distinct_at_small_scale", {10, 3}, {1e-7, 4e-7}, {}, 6, 1e-4, {1, 0}, 0},
        // A prefix no smaller and no better is off the front.
        ChoiceCase{"dominated", {5, 5, 4}, {0.3, 0.2, 0.25}, {}, 6, 1.0, {2, 1}, 1},
        // Non-finite errors take no part; with none finite the last prefix stands.
        ChoiceCase{"non_finite", {2, 8}, {kInf, 0.5}, {}, 6, 1.0, {1}, 1},
        ChoiceCase{"none_finite", {2, 8}, {kInf, kNaN}, {}, 6, kNaN, {}, 1}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// A crafted run: y = x0 + x1 / 2. Stage 1 finds x0, stage 2 adds x1 / 2, stage 3 adds a small
// wiggle that only costs accuracy.
BoostRecord craftedRun() {
  using K = processor::OpKind;
  using testing::num;
  using testing::op;
  using testing::var;
  BoostRecord record = testing::emptyRecord(2);
  auto rows = [](std::uint32_t seed, std::size_t count) {
    auto r = testing::uniformRows(count, 2, -1.0f, 1.0f, seed);
    for (auto& row : r) row[2] = row[0] + 0.5f * row[1];
    return r;
  };
  record.trainingRows = rows(1, 300);
  record.holdoutRows = rows(2, 100);
  record.stages.push_back(testing::stage({{var(0)}}));
  record.stages.push_back(testing::stage({{op(K::Mul, 2), num(0.5f), var(1)}}));
  record.stages.push_back(testing::stage(
      {{op(K::Mul, 2), num(0.01f), op(K::Sin, 1), op(K::Mul, 2), num(37.0f), var(0)}}));
  return record;
}

TEST(ModelChoice, CraftedRunChoosesTheStagesThatFindTheFormula) {
  const BoostRecord record = craftedRun();
  std::vector<std::string> log;
  BuildOptions options;
  options.refine = false;
  const ModelReport report =
      buildModelReport(record, options, [&](const std::string& line) { log.push_back(line); });
  ASSERT_EQ(report.prefixes.size(), 3u);
  EXPECT_EQ(report.prefixes[0].size, 1);  // x0
  EXPECT_EQ(report.prefixes[1].size, 5);  // x0 + 0.5 x1
  EXPECT_GT(report.prefixes[2].size, 5);
  EXPECT_EQ(report.front, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(report.chosen, 1);
  const PrefixModel& c = report.chosenModel();
  EXPECT_LT(c.holdoutError, 1e-12);
  EXPECT_NEAR(c.r2Holdout, 1.0, 1e-9);
  EXPECT_GT(report.prefixes[2].holdoutError, 1e-6);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), report.summary);
  EXPECT_EQ(report.summary.rfind("Chosen Model: 2 of 3 stages, 5 nodes, training error ", 0), 0u)
      << report.summary;
  EXPECT_NE(report.summary.find("holdout error"), std::string::npos);
}

TEST(ModelChoice, RefinementThatLowersTheHoldoutErrorIsKeptAndTheShortFormulaStillWins) {
  const BoostRecord record = craftedRun();
  const ModelReport report = buildModelReport(record, BuildOptions{}, {});
  // The wiggle's amplitude is fitted to about 0: the three-stage formula now ties with the
  // two-stage one, and the shorter is chosen.
  EXPECT_TRUE(report.prefixes[2].refined);
  EXPECT_LT(report.prefixes[2].holdoutError, 1e-8);
  EXPECT_EQ(report.chosen, 1);
  // A formula without constants to fit stays as it is.
  EXPECT_FALSE(report.prefixes[0].refined);
}

// The budget is counted, not timed: a small one stops at the same place in every build, and the
// log says where.
TEST(ModelChoice, AWorkBudgetStopsTheLayerAtTheSamePlaceEveryTime) {
  const BoostRecord record = craftedRun();
  const ModelReport full = buildModelReport(record, BuildOptions{}, {});
  ASSERT_GT(full.work, 0.0);
  BuildOptions options;
  options.workBudget = 1.0;  // spent on the first prefix's algebra
  std::vector<std::string> first, second;
  const ModelReport a =
      buildModelReport(record, options, [&](const std::string& line) { first.push_back(line); });
  const ModelReport b =
      buildModelReport(record, options, [&](const std::string& line) { second.push_back(line); });
  EXPECT_EQ(first, second);
  EXPECT_NE(std::find(first.begin(), first.end(),
                      "Model: work budget reached; formulas from 2 stages on are not simplified"),
            first.end());
  EXPECT_TRUE(a.prefixes[0].simplified);
  EXPECT_FALSE(a.prefixes[1].simplified);
  EXPECT_FALSE(a.prefixes[2].refined);
  EXPECT_EQ(a.chosen, b.chosen);
  // A budget the layer stays within changes nothing.
  options.workBudget = 2.0 * full.work;
  EXPECT_EQ(buildModelReport(record, options, {}).summary, full.summary);
}

}  // namespace
}  // namespace tessavar::model

namespace tessavar::model {
namespace {

// y = x0^2 + 3 x1 - 2, found with rough constants and a term that adds nearly nothing: refined,
// then tidied, the formula reads as the truth.
TEST(ModelChoice, TidiedFormulaDropsWhatAddsNothingAndSpareDigits) {
  using K = processor::OpKind;
  using testing::num;
  using testing::op;
  using testing::var;
  BoostRecord record = testing::emptyRecord(2);
  auto rows = [](std::uint32_t seed) {
    auto r = testing::uniformRows(300, 2, -2.0f, 2.0f, seed);
    for (auto& row : r) row[2] = row[0] * row[0] + 3.0f * row[1] - 2.0f;
    return r;
  };
  record.trainingRows = rows(3);
  record.holdoutRows = rows(4);
  // 1.02 x0^2 + (2.97 x1 - 1.98) + 1e-7 x0^4
  record.stages.push_back(
      testing::stage({{op(K::Add, 2), op(K::Add, 2), op(K::Mul, 2), num(1.02f), op(K::Pow2, 1),
                       var(0), op(K::Sub, 2), op(K::Mul, 2), num(2.97f), var(1), num(1.98f),
                       op(K::Mul, 2), num(1e-7f), op(K::Pow4, 1), var(0)}}));
  const ModelReport report = buildModelReport(record, BuildOptions{}, {});
  const PrefixModel& c = report.chosenModel();
  EXPECT_TRUE(c.refined);
  EXPECT_EQ(c.size, 9);  // x0^2 + 3 x1 - 2
  const double x[] = {1.5, -0.25};
  EXPECT_DOUBLE_EQ(evaluate(c.scores[0], x), 2.25 - 0.75 - 2.0);
  EXPECT_LT(c.holdoutError, 1e-10);
}

}  // namespace
}  // namespace tessavar::model

namespace tessavar::model {
namespace {

// The rows leave a gap around x = 0.5; the second stage's pole sits in it. It lowers the
// error on the rows, but a formula that blows up between them is not chosen.
TEST(ModelChoice, AFormulaThatBlowsUpBetweenTheRowsIsNotChosen) {
  using K = processor::OpKind;
  using testing::num;
  using testing::op;
  using testing::var;
  BoostRecord record = testing::emptyRecord(1);
  auto rows = [](std::uint32_t seed) {
    auto r = testing::uniformRows(200, 1, 0.0f, 0.4f, seed);
    for (auto& row : r) {
      if (row[0] > 0.2f) row[0] += 0.4f;  // [0, 0.2] and [0.6, 0.8]
      row[1] = row[0];
    }
    return r;
  };
  record.trainingRows = rows(5);
  record.holdoutRows = rows(6);
  record.stages.push_back(testing::stage({{op(K::Mul, 2), num(0.9f), var(0)}}));
  // 0.1 x + 0.002 / (x - 0.5)
  record.stages.push_back(
      testing::stage({{op(K::Add, 2), op(K::Mul, 2), num(0.1f), var(0), op(K::Div, 2), num(0.002f),
                       op(K::Sub, 2), var(0), num(0.5f)}}));
  BuildOptions options;
  options.refine = false;
  const ModelReport report = buildModelReport(record, options, {});
  ASSERT_EQ(report.prefixes.size(), 2u);
  EXPECT_TRUE(report.prefixes[0].stable);
  EXPECT_FALSE(report.prefixes[1].stable);
  EXPECT_LT(report.prefixes[1].holdoutError, report.prefixes[0].holdoutError);
  EXPECT_EQ(report.chosen, 0);
}

}  // namespace
}  // namespace tessavar::model
