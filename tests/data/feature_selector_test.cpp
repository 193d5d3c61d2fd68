/*
 * Tests the two feature selectors and their helpers: binQuantiles, entropy and bestSplit for the
 * mutual-information selector, and markedMean and markedCov for the Pearson one. A selector is fit
 * on rows and predictions, so it works on the residual between target and prediction. select then
 * narrows a column mask, the list of enabled names and a list of cut values. stepData builds
 * targets whose informative inputs are known, so the tests can check which inputs survive and
 * where the cuts fall.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "data/mi_feature_selector.h"
#include "data/pearson_feature_selector.h"

namespace tessavar {
namespace {

using Rows = std::vector<std::vector<float>>;

TEST(QuantileBinning, MarkerAndCardinalityRules) {
  struct Case {
    const char* what;
    std::vector<float> values;
    int bins;
    float marker;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"two bins give two labels", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 2, 0,
       {8, 8, 8, 8, 8, 8, 10, 10, 10, 10}},
      {"few adjacent-unique values stay raw", {3, 3, 1, 1, 2, 2}, 3, 0, {3, 3, 1, 1, 2, 2}},
      {"with a marker, bins + 1 values stay raw", {3, 1, 2, -5}, 3, -5, {3, 1, 2, -5}},
      {"marker 0: zeros keep their value, edges use them", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 2, 0,
       {0, 7, 7, 7, 7, 7, 9, 9, 9, 9}},
      {"negative marker stays, edges leave it out", {-999, -999, 1, 2, 3, 4, 5, 6, 7, 8}, 2, -999,
       {-999, -999, 6.5f, 6.5f, 6.5f, 6.5f, 6.5f, 8, 8, 8}},
      {"positive marker: edges leave out values >= it", {1, 2, 3, 4, 5, 6, 7, 8, 100, 200}, 2, 100,
       {6.5f, 6.5f, 6.5f, 6.5f, 6.5f, 8, 8, 8, 100, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> values = c.values;
    // Works in place on a copy, so each case starts from its own values. The labels are compared
    // as exact floats.
    binQuantiles(values, c.bins, c.marker);
    EXPECT_EQ(values, c.expected);
  }
}

// A property check: 500 uniform values in [-5, 5) must collapse to at most `bins` distinct labels.
TEST(QuantileBinning, EveryColumnHoldsAtMostBinsLabels) {
  Generator g(7);
  for (int bins : {2, 5, 16}) {
    std::vector<float> values(500);
    for (float& v : values) v = uniform01(g) * 10.0f - 5.0f;
    binQuantiles(values, bins, 0.0f);
    EXPECT_LE(std::set<float>(values.begin(), values.end()).size(), static_cast<std::size_t>(bins))
        << bins;
  }
}

TEST(Entropy, Bits) {
  // Entropy is in bits: two equally frequent labels give 1, four give 2, and one label gives 0.
  EXPECT_DOUBLE_EQ(entropy({1, 1, 2, 2}), 1.0);
  EXPECT_DOUBLE_EQ(entropy({1, 2, 3, 4}), 2.0);
  EXPECT_DOUBLE_EQ(entropy({5, 5, 5}), 0.0);
}

TEST(BestSplit, GateThresholdAndMarker) {
  const std::vector<std::uint32_t> all = {0, 1, 2, 3, 4, 5};
  struct Case {
    const char* what;
    std::vector<float> x, y;
    float marker;
    bool found;
    float threshold;
  };
  // In the noisy case, threshold 2 puts x 1 and 2 (residual 0) on one side and 3 to 6 (residual 1)
  // on the other. A threshold is the largest x on the lower side. With marker 1, the only
  // separating cut equals the marker and is skipped.
  const Case cases[] = {
      {"separating input", {1, 1, 1, 2, 2, 2}, {0, 0, 0, 1, 1, 1}, 0, true, 1},
      {"constant residual is a leaf", {1, 2, 3, 4, 5, 6}, {4, 4, 4, 4, 4, 4}, 0, false, 0},
      {"constant input has no split", {3, 3, 3, 3, 3, 3}, {0, 0, 0, 1, 1, 1}, 0, false, 0},
      {"threshold equal to the marker is skipped", {1, 1, 1, 2, 2, 2}, {0, 0, 0, 1, 1, 1}, 1,
       false, 0},
      {"noisy separation picks the cleaner cut", {1, 2, 3, 4, 5, 6}, {0, 0, 1, 1, 1, 1}, 0, true,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SplitResult split = bestSplit(c.x, c.y, all, c.marker);
    EXPECT_EQ(split.found, c.found);
    if (c.found) {
      EXPECT_EQ(split.threshold, c.threshold);
      EXPECT_GT(split.gain, 0.0);
    }
  }
  // Only the node's rows count: on rows 3..5 the residual is constant.
  EXPECT_FALSE(bestSplit(cases[0].x, cases[0].y, {3, 4, 5}, 0).found);
}

// Inputs x0..x(k-1) drawn from {0, 0.25, 0.5, 0.75}; one target. The target is a step of the
// inputs named in `informative` (value above 0.5), so each of them explains part of it.
struct StepData {
  Rows rows;
  std::vector<std::string> names;
};
// Only 0.75 exceeds 0.5, so each informative input steps on its top value. Input k of
// `informative` weighs 2^k, so {0, 1} gives y = step(x0) + 2 step(x1), from 0 to 3.
StepData stepData(int inputs, const std::vector<int>& informative, int rowCount, unsigned seed) {
  Generator g(seed);
  StepData d;
  for (int j = 0; j < inputs; ++j) d.names.push_back("x" + std::to_string(j));
  d.names.push_back("y");
  for (int r = 0; r < rowCount; ++r) {
    std::vector<float> row;
    for (int j = 0; j < inputs; ++j) row.push_back(0.25f * static_cast<float>(uniformInt(g, 0, 4)));
    float y = 0;
    for (std::size_t k = 0; k < informative.size(); ++k)
      y += (row[static_cast<std::size_t>(informative[k])] > 0.5f ? 1.0f : 0.0f) *
           static_cast<float>(1 << k);
    row.push_back(y);
    d.rows.push_back(row);
  }
  return d;
}

TEST(MIFeatureSelector, KeepsTheInformativeInputWithItsCut) {
  const StepData d = stepData(4, {2}, 400, 11);
  Generator g(3);
  MIFeatureSelector selector(1, 400, 4, d.names, 0.0f, 8, 11, g);
  EXPECT_EQ(selector.maxDepth(), 4);
  selector.fit(d.rows, std::vector<float>(400, 0.0f));
  std::vector<bool> mask(5, true);
  std::vector<std::string> names = d.names;
  std::vector<float> cuts = {42.0f};
  // The preset names and the cut 42 are replaced, not appended to. Only x2 and the target column
  // stay enabled.
  selector.select(mask, names, cuts);
  EXPECT_EQ(names, std::vector<std::string>{"x2"});
  EXPECT_EQ(mask, (std::vector<bool>{false, false, true, false, true}));
  ASSERT_FALSE(cuts.empty());
  // Quantile labels of {0, .25, .5, .75} are .125, .375, .625, .75: the step is at .625.
  EXPECT_EQ(cuts, std::vector<float>{0.625f});
  // No cut value may repeat.
  EXPECT_EQ(std::set<float>(cuts.begin(), cuts.end()).size(), cuts.size());
}

TEST(MIFeatureSelector, LimitsAndNeverReenables) {
  // Six informative inputs, at most two features.
  const StepData d = stepData(6, {0, 1, 2, 3, 4, 5}, 600, 5);
  struct Case {
    const char* what;
    std::vector<bool> mask;
    int maxFeatures;
  };
  const Case cases[] = {
      {"at most maxFeatures inputs and cuts", std::vector<bool>(7, true), 2},
      {"disabled inputs stay disabled", {true, false, true, false, true, false, true}, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Generator g(9);
    MIFeatureSelector selector(1, 600, 6, d.names, 0.0f, 16, c.maxFeatures, g);
    selector.fit(d.rows, std::vector<float>(600, 0.0f));
    std::vector<bool> mask = c.mask;
    std::vector<std::string> names;
    std::vector<float> cuts;
    selector.select(mask, names, cuts);
    EXPECT_FALSE(names.empty());
    EXPECT_LE(names.size(), static_cast<std::size_t>(c.maxFeatures));
    EXPECT_LE(cuts.size(), static_cast<std::size_t>(c.maxFeatures));
    for (std::size_t j = 0; j < 6; ++j) {
      if (!c.mask[j]) {
        EXPECT_FALSE(mask[j]) << j;
      }
      const bool named = std::find(names.begin(), names.end(), d.names[j]) != names.end();
      EXPECT_EQ(named, static_cast<bool>(mask[j])) << j;
    }
    // Index 6 is y, which select must leave enabled.
    EXPECT_TRUE(mask[6]);  // the target column is untouched
  }
}

TEST(MIFeatureSelector, ShallowSplitsComeFirst) {
  // y = step(x0) + 2 step(x1): the root splits on x1, its children on x0.
  const StepData d = stepData(3, {0, 1}, 400, 21);
  struct Case {
    int maxFeatures;
    std::vector<std::string> names;
    std::size_t cuts;
  };
  // With one feature, only the root's input x1 is kept. Two features add x0, and the names are
  // listed in column order.
  const Case cases[] = {{1, {"x1"}, 1}, {2, {"x0", "x1"}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxFeatures);
    Generator g(4);
    MIFeatureSelector selector(1, 400, 3, d.names, 0.0f, 8, c.maxFeatures, g);
    selector.fit(d.rows, std::vector<float>(400, 0.0f));
    std::vector<bool> mask(4, true);
    std::vector<std::string> names;
    std::vector<float> cuts;
    selector.select(mask, names, cuts);
    EXPECT_EQ(names, c.names);
    // Every split is at the same bin label, so the duplicates collapse to one cut value.
    ASSERT_EQ(cuts.size(), c.cuts);
    EXPECT_EQ(cuts.front(), 0.625f);
  }
}

// A zero residual gives no split anywhere, so every input is disabled and both lists are emptied,
// while the target stays.
TEST(MIFeatureSelector, NoSplitDisablesEveryInput) {
  // Predictions equal to the target: the residual is 0 everywhere.
  const StepData d = stepData(3, {1}, 100, 2);
  std::vector<float> predictions;
  for (const auto& row : d.rows) predictions.push_back(row.back());
  Generator g(1);
  MIFeatureSelector selector(1, 100, 3, d.names, 0.0f, 4, 11, g);
  selector.fit(d.rows, predictions);
  std::vector<bool> mask(4, true);
  std::vector<std::string> names = {"x0", "x1", "x2"};
  std::vector<float> cuts = {1.0f};
  selector.select(mask, names, cuts);
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(cuts.empty());
  EXPECT_EQ(mask, (std::vector<bool>{false, false, false, true}));
}

TEST(PearsonMoments, MissingMarker) {
  const std::vector<float> a = {1, -999, 3, 5}, b = {2, 4, -999, 10};
  EXPECT_DOUBLE_EQ(markedMean(a, -999), 3.0);
  EXPECT_DOUBLE_EQ(markedMean(a, 0), -990.0 / 4);
  // Only rows 0 and 3 count; the divisor is every row.
  const double ma = 3.0, mb = 16.0 / 3;
  EXPECT_DOUBLE_EQ(markedCov(a, b, -999), ((1 - ma) * (2 - mb) + (5 - ma) * (10 - mb)) / 4);
  // Marker 0: every value counts, including zeros.
  EXPECT_DOUBLE_EQ(markedMean({0, 2}, 0), 1.0);
  // With marker 0, zeros count: ((0-1)^2 + (2-1)^2) / 2 = 1.
  EXPECT_DOUBLE_EQ(markedCov({0, 2}, {0, 2}, 0), 1.0);
}

TEST(PearsonFeatureSelector, ScoresAndSelection) {
  // x0 = target, x1 = -2 * target + 1 (both perfectly correlated), x2 constant.
  Rows rows;
  Generator data(4);
  for (int r = 0; r < 50; ++r) {
    const float y = uniform01(data);
    rows.push_back({y, -2 * y + 1, 7.0f, y});
  }
  const std::vector<std::string> names = {"x0", "x1", "x2", "y"};
  Generator g(8);
  PearsonFeatureSelector selector(1, 50, 3, names, 0.0f, 2, g);
  selector.fit(rows, std::vector<float>(50, 0.0f));
  EXPECT_NEAR(selector.score(0, 0), 1.0f, 1e-5f);
  // The score is the size of the correlation, so x1, which falls as the target rises, also scores
  // 1.
  EXPECT_NEAR(selector.score(0, 1), 1.0f, 1e-5f);
  EXPECT_EQ(selector.score(0, 2), 0.0f);  // zero spread scores 0

  std::vector<bool> mask = {true, false, true, true};
  std::vector<std::string> enabled = {"x0", "x2"};
  std::vector<float> cuts = {0.25f};
  // Only enabled inputs are considered: x1 stays disabled, x2 is dropped for its score of 0, and
  // the Pearson selector clears the cuts.
  selector.select(mask, enabled, cuts);
  EXPECT_EQ(enabled, std::vector<std::string>{"x0"});
  EXPECT_EQ(mask, (std::vector<bool>{true, false, false, true}));
  EXPECT_TRUE(cuts.empty());
}

TEST(PearsonFeatureSelector, AllZeroScoresKeepEveryEnabledInput) {
  // Predictions equal to the target: zero residual spread, every score 0.
  Rows rows;
  std::vector<float> predictions;
  for (int r = 0; r < 20; ++r) {
    rows.push_back({static_cast<float>(r), static_cast<float>(r % 3), static_cast<float>(r * r), 2.0f * r});
    predictions.push_back(2.0f * r);
  }
  Generator g(8);
  PearsonFeatureSelector selector(1, 20, 3, {"a", "b", "c", "y"}, 0.0f, 2, g);
  // When every score is 0, select keeps each enabled input instead of disabling all of them, and
  // the cuts are still cleared.
  selector.fit(rows, predictions);
  std::vector<bool> mask = {true, false, true, true};
  std::vector<std::string> enabled = {"a", "c"};
  std::vector<float> cuts = {1.0f};
  selector.select(mask, enabled, cuts);
  EXPECT_EQ(enabled, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(mask, (std::vector<bool>{true, false, true, true}));
  EXPECT_TRUE(cuts.empty());
}

TEST(PearsonFeatureSelector, MissingValuesLeftOutOfScores) {
  // x0 follows the target except where it is missing; with the marker those rows drop out.
  Rows rows;
  for (int r = 0; r < 40; ++r) {
    const float y = static_cast<float>(r);
    rows.push_back({r % 4 == 0 ? -999.0f : y, y});
  }
  Generator g(1);
  PearsonFeatureSelector marked(1, 40, 1, {"x0", "y"}, -999.0f, 2, g);
  PearsonFeatureSelector unmarked(1, 40, 1, {"x0", "y"}, 0.0f, 2, g);
  // The predictions are 0, so the residual is the target. The marked selector leaves out every
  // fourth row, while the unmarked one reads -999 as data and loses most of the correlation.
  marked.fit(rows, std::vector<float>(40, 0.0f));
  unmarked.fit(rows, std::vector<float>(40, 0.0f));
  EXPECT_GT(marked.score(0, 0), 0.7f);
  EXPECT_LT(unmarked.score(0, 0), 0.5f);
}

}  // namespace
}  // namespace tessavar
