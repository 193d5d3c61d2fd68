/*
 * Tests refineConstants: starting from formulas with rough constants, fitting on synthetic rows
 * recovers the true constants under least squares, tanh-scored squares, absolute error with
 * outliers, logistic log loss and softmax log loss over two targets. It returns no value when a
 * formula has nothing to fit or when cancelled before starting. Small builders make Expr trees,
 * and constantsOf reads the constants back in walk order so each position lines up with an entry
 * of truth.
 */
#include "model/refine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "project/metric.h"

namespace tessavar::model {
namespace {

Expr c(double v) { return Expr::constant(v); }
Expr x(int i) { return Expr::input(i); }
Expr add(std::vector<Expr> a) { return Expr::call(Fn::Add, std::move(a)); }
Expr mul(std::vector<Expr> a) { return Expr::call(Fn::Mul, std::move(a)); }
// The exponent is itself a constant leaf, so constantsOf lists it too.
Expr pw(Expr a, double p) { return Expr::call(Fn::Pow, {std::move(a), c(p)}); }
Expr fn(Fn f, Expr a) { return Expr::call(f, {std::move(a)}); }

// Leaves' constants in walk order.
void constantsOf(const Expr& e, std::vector<double>& out) {
  // Pre-order walk, node before arguments: 2 x0^2 - x1 + 0.5 gives 2, 2 (the exponent), -1, 0.5.
  if (e.fn == Fn::Constant) out.push_back(e.value);
  for (const Expr& a : e.args) constantsOf(a, out);
}

struct FitCase {
  const char* name;
  std::int32_t metric;
  Expr start;                 // the formula with rough constants
  std::vector<double> truth;  // its constants' true values, walk order (exponents too)
  std::function<double(double, double)> f;  // the truth
  double outlierShare;                      // rows moved up by 50
  double tolerance;
};

// Fixed seed 11, inputs in [-1, 2] rounded to three decimals, and y computed in double before
// being stored as a float target.
std::vector<std::vector<float>> rowsOf(const FitCase& k, std::size_t count) {
  std::mt19937 g(11);
  std::uniform_real_distribution<float> u(-1.0f, 2.0f);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  std::vector<std::vector<float>> rows;
  for (std::size_t i = 0; i < count; ++i) {
    // Both inputs are drawn for every row, so the draw sequence stays the same whatever f uses.
    const float a = std::round(u(g) * 1000.0f) / 1000.0f, b = std::round(u(g) * 1000.0f) / 1000.0f;
    double y = k.f(a, b);
    // With outlierShare 0.1, about one row in ten gets 50 added.
    if (share(g) < k.outlierShare) y += 50.0;
    rows.push_back({a, b, static_cast<float>(y)});
  }
  return rows;
}

class RefineRecovers : public ::testing::TestWithParam<FitCase> {};

TEST_P(RefineRecovers, TheConstantsOfAKnownFormula) {
  const FitCase& k = GetParam();
  const auto rows = rowsOf(k, 400);
  ScoringFacts facts;
  facts.metric = k.metric;
  facts.inputs = 2;
  const auto refined = refineConstants({k.start}, rows, facts, RefineOptions{});
  ASSERT_TRUE(refined.has_value());
  std::vector<double> got;
  constantsOf((*refined)[0], got);
  ASSERT_EQ(got.size(), k.truth.size());
  // Compares each constant in walk order within the case's tolerance.
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], k.truth[i], k.tolerance) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Fits, RefineRecovers,
    ::testing::Values(
        // 2.5 x0^2 - 1.3 x1 + 0.7 from 2 x0^2 - x1 + 0.5; the exponent 2 stays
        FitCase{"squared_polynomial",
                LEAST_SQUARE_ERROR,
                add({mul({c(2.0), pw(x(0), 2)}), mul({c(-1.0), x(1)}), c(0.5)}),
                {2.5, 2.0, -1.3, 0.7},
                [](double a, double b) { return 2.5 * a * a - 1.3 * b + 0.7; },
                0.0,
                1e-5},
        FitCase{"squared_exponential",
                LEAST_SQUARE_ERROR_TANH,
                add({mul({c(2.0), fn(Fn::Exp, mul({c(-0.5), x(0)}))}), c(0.3)}),
                {3.0, -0.8, 0.5},
                [](double a, double) { return 3.0 * std::exp(-0.8 * a) + 0.5; },
                0.0,
                1e-5},
        // One row in ten is far off: the absolute loss looks past them.
        FitCase{"absolute_with_outliers",
                ABSOLUTE_ERROR,
                add({mul({c(1.0), x(0)}), c(0.0)}),
                {1.7, 0.2},
                [](double a, double) { return 1.7 * a + 0.2; },
                0.1,
                2e-3}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST(Refine, LogLossThroughTheLogisticLinkRecoversTheScore) {
  std::mt19937 g(5);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  std::uniform_real_distribution<double> p(0.0, 1.0);
  std::vector<std::vector<float>> rows;
  // 6000 labels drawn with probability logistic(2a - 1), so the fitted score should approach 2 x0
  // - 1; sampling noise is why the tolerances are loose.
  for (int i = 0; i < 6000; ++i) {
    const float a = std::round(u(g) * 1000.0f) / 1000.0f;
    const double prob = 1.0 / (1.0 + std::exp(-(2.0 * a - 1.0)));
    rows.push_back({a, p(g) < prob ? 1.0f : 0.0f});
  }
  ScoringFacts facts;
  facts.metric = LOG_ERROR;
  facts.link = Link::Logistic;
  facts.inputs = 1;
  const auto refined =
      refineConstants({add({mul({c(1.0), x(0)}), c(0.0)})}, rows, facts, RefineOptions{});
  ASSERT_TRUE(refined.has_value());
  std::vector<double> got;
  constantsOf((*refined)[0], got);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NEAR(got[0], 2.0, 0.15);
  EXPECT_NEAR(got[1], -1.0, 0.1);
}

TEST(Refine, SoftmaxLogLossAcrossTargetsRecoversTheScoreDifference) {
  // Two one-hot targets; P(second) = softmax = 1 / (1 + exp(-(3 x - 1))).
  std::mt19937 g(6);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  std::uniform_real_distribution<double> p(0.0, 1.0);
  std::vector<std::vector<float>> rows;
  for (int i = 0; i < 6000; ++i) {
    const float a = std::round(u(g) * 1000.0f) / 1000.0f;
    const bool second = p(g) < 1.0 / (1.0 + std::exp(-(3.0 * a - 1.0)));
    // Each row holds the input, then the first target (1 when not second), then the second target.
    rows.push_back({a, second ? 0.0f : 1.0f, second ? 1.0f : 0.0f});
  }
  ScoringFacts facts;
  facts.metric = LOG_ERROR;
  facts.link = Link::Softmax;
  facts.normalize = true;
  facts.targets = 2;
  facts.inputs = 1;
  // Softmax is unchanged when the same amount is added to both scores, so only the differences
  // between the two formulas' constants are checked against 3 x - 1.
  const auto refined =
      refineConstants({add({mul({c(0.5), x(0)}), c(0.0)}), add({mul({c(1.0), x(0)}), c(0.0)})},
                      rows, facts, RefineOptions{});
  ASSERT_TRUE(refined.has_value());
  std::vector<double> first, second;
  constantsOf((*refined)[0], first);
  constantsOf((*refined)[1], second);
  EXPECT_NEAR(second[0] - first[0], 3.0, 0.2);
  EXPECT_NEAR(second[1] - first[1], -1.0, 0.1);
}

TEST(Refine, LeavesAFormulaWithoutConstantsOrCancelledAlone) {
  std::vector<std::vector<float>> rows = {{1.0f, 1.0f}, {2.0f, 2.0f}, {3.0f, 3.5f}};
  ScoringFacts facts;
  facts.inputs = 1;
  // A bare input has no constant, so no result.
  EXPECT_FALSE(refineConstants({x(0)}, rows, facts, RefineOptions{}).has_value());
  // The flag is already set, so the cancel is seen before any work and gives no result.
  const std::atomic<bool> stop{true};
  RefineOptions cancelled;
  cancelled.cancel = &stop;
  EXPECT_FALSE(refineConstants({mul({c(1.0), x(0)})}, rows, facts, cancelled).has_value());
  // x^2 has no constant to fit: the exponent is the formula's shape.
  EXPECT_EQ(refinableConstants({pw(x(0), 2), fn(Fn::Sin, mul({c(3.0), x(0)}))}), 1u);
}

}  // namespace
}  // namespace tessavar::model
