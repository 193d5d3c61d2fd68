/*
 * Checks each boosting step a run goes through on its own: splitting rows into training and
 * holdout, base scores and error weights, column and row sampling per stage, tiles, predictions
 * through the output link, the rate searches, and folding a stage into the boost. Each test builds
 * a RunSettings and a BoostData by hand, calls one step and checks the fields it writes. BoostData
 * carries the state between the steps. For example, computeBaseScores fills trainingBoost, and
 * sampleStageRows later copies the matching entries of it into sampledBoost.
 */
#include "engine/boosting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <set>

#include "project/format_fixed.h"
#include "project/metric.h"
#include "project/quorvex_exception.h"

namespace tessavar {
namespace {

// Collects every line a step logs so that the whole log can be compared. fn captures this, so the
// Logged must outlive the function it returns.
struct Logged {
  std::vector<std::string> lines;
  LogFunction fn() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

// Each row holds the inputs i and 2i, then the given target. The distinct first column lets tests
// tell rows apart after shuffling.
Rows oneTargetRows(const std::vector<float>& targets) {
  Rows rows;
  for (std::size_t i = 0; i < targets.size(); ++i)
    rows.push_back({static_cast<float>(i), static_cast<float>(i) * 2.0f, targets[i]});
  return rows;
}

std::vector<std::string> names(std::size_t n) {
  std::vector<std::string> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back("c" + std::to_string(i));
  return v;
}

TEST(GroupByClass, KeysFollowTargetValues) {
  struct Case {
    const char* what;
    std::int32_t targets;
    Rows rows;
    ClassGroups expected;
  };
  // Each ClassGroups maps a key to the indices of the rows in it. With three targets the key is
  // the position of the single 1, and any row that is not one-hot (all zero, two ones, or 0.5)
  // goes to key 3.
  const std::vector<Case> cases = {
      {"one target: 1 -> key 0, the rest -> other key 2, key 1 stays empty",
       1,
       {{0, 1}, {0, 0}, {0, 2}, {0, 1}},
       {{0, {0, 3}}, {1, {}}, {2, {1, 2}}}},
      {"three targets: one-hot rows by position, others -> key 3",
       3,
       {{9, 0, 1, 0}, {9, 0, 0, 0}, {9, 1, 1, 0}, {9, 0, 0, 1}, {9, 0.5f, 0, 0}, {9, 1, 0, 0}},
       {{0, {5}}, {1, {0}}, {2, {3}}, {3, {1, 2, 4}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(groupByClass(c.rows, c.targets), c.expected) << c.what;
}

TEST(SplitRows, StratifiedHoldoutTakesHalfOfEveryClass) {
  // 7 ones, 5 zeros: holdout 50 takes trunc(7/2)=3 and trunc(5/2)=2.
  Rows rows = oneTargetRows({1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1});
  RunSettings s;
  s.inputCount = 2;
  s.holdout = 50;
  s.stratify = true;
  // A fixed seed makes the drawn halves, and so the training order checked below, repeat.
  Generator g(7);
  BoostData data;
  splitRows(rows, s, g, data);
  ASSERT_EQ(data.holdoutRows.size(), 5u);
  ASSERT_EQ(data.trainingRows.size(), 7u);
  // Training rows come group by group: the four remaining ones first, then three zeros.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(data.trainingRows[i][2], 1.0f);
  for (std::size_t i = 4; i < 7; ++i) EXPECT_EQ(data.trainingRows[i][2], 0.0f);
  // After the split, the group indices refer to positions in trainingRows, not in the input rows.
  EXPECT_EQ(data.classGroups, (ClassGroups{{0, {0, 1, 2, 3}}, {1, {}}, {2, {4, 5, 6}}}));
  // Every row ends up exactly once in one of the two sets.
  std::multiset<float> seen;
  for (const auto* part : {&data.trainingRows, &data.holdoutRows})
    for (const Row& r : *part) seen.insert(r[0]);
  EXPECT_EQ(seen.size(), rows.size());
  EXPECT_EQ(std::set<float>(seen.begin(), seen.end()).size(), rows.size());
}

TEST(SplitRows, WithoutHoldoutEverythingTrainsAndGroupsOnlyWhenStratified) {
  Rows rows = oneTargetRows({1, 0, 1});
  for (bool stratify : {false, true}) {
    RunSettings s;
    s.inputCount = 2;
    s.stratify = stratify;
    Generator g(1);
    BoostData data;
    splitRows(rows, s, g, data);
    EXPECT_EQ(data.trainingRows, rows);
    EXPECT_TRUE(data.holdoutRows.empty());
    // Class groups are built only when stratifying, even with no holdout to split.
    EXPECT_EQ(data.classGroups.empty(), !stratify);
  }
}

TEST(SplitRows, UnstratifiedHoldoutIsAFairDrawAndRepeatsWithTheSeed) {
  // All 2000 targets are equal, so stratification cannot matter. A 30% holdout must land within 4
  // points of 30%, that is between 520 and 680 rows.
  Rows rows = oneTargetRows(std::vector<float>(2000, 0.0f));
  RunSettings s;
  s.inputCount = 2;
  s.holdout = 30;
  BoostData a, b;
  // Two generators with the same seed must draw the same holdout.
  Generator g1(42), g2(42);
  splitRows(rows, s, g1, a);
  splitRows(rows, s, g2, b);
  EXPECT_EQ(a.holdoutRows, b.holdoutRows);
  EXPECT_EQ(a.trainingRows.size() + a.holdoutRows.size(), rows.size());
  EXPECT_NEAR(static_cast<double>(a.holdoutRows.size()) / rows.size(), 0.30, 0.04);
}

TEST(ComputeBaseScores, WeightsAndBaseScoresFollowTheSettings) {
  struct Case {
    const char* what;
    std::vector<std::vector<float>> targets;  // per row
    std::int32_t metric;
    bool balance, rebase, softmax;
    std::vector<float> weights, bases;
    std::vector<std::string> logLines;
  };
  // Expected bases rounded to six decimals: -ln 3 is the logit of a mean of 0.25, and ln 3 that of
  // a mean of 0.75. Balanced weights follow the same means, for example (1 - 0.25) / 0.25 = 3.
  const float ln3 = static_cast<float>(roundDecimals(-std::log(3.0), 6));
  const float logit075 = static_cast<float>(roundDecimals(std::log(3.0), 6));
  // clang-format off
  const std::vector<Case> cases = {
      {"balanced log loss, mean 0.25", {{1}, {0}, {0}, {0}}, LOG_ERROR, true, true, false, {3.0f},
       {ln3}, {"Error Weights: 3.000000"}},
      {"rebase off gives zero bases", {{1}, {0}, {0}, {0}}, LOG_ERROR, true, false, false, {3.0f},
       {0.0f}, {"Error Weights: 3.000000"}},
      {"regression mean, unweighted", {{1}, {2}, {4}, {5}}, LEAST_SQUARE_ERROR, false, true, false,
       {1.0f}, {3.0f}, {"Error Weights: 1.000000"}},
      {"balance on a regression target: weight 1", {{1}, {2}, {4}, {5}}, LEAST_SQUARE_ERROR, true,
       true, false, {1.0f}, {3.0f},
       {"Balance Weights: y0 is not a 0/1 target, its weight stays 1", "Error Weights: 1.000000"}},
      {"balance on a 0/1/2 target: weight 1", {{1}, {0}, {2}, {0}}, LOG_ERROR, true, false, false,
       {1.0f}, {0.0f},
       {"Balance Weights: y0 is not a 0/1 target, its weight stays 1", "Error Weights: 1.000000"}},
      {"one target always 0", {{0}, {0}, {0}, {0}}, LOG_ERROR, true, false, false, {1.0f}, {0.0f},
       {"Balance Weights: y0 is always 0 in the training rows, its weight stays 1",
        "Error Weights: 1.000000"}},
      {"one target always 1", {{1}, {1}, {1}, {1}}, LOG_ERROR, true, false, false, {1.0f}, {0.0f},
       {"Balance Weights: y0 is always 1 in the training rows, its weight stays 1",
        "Error Weights: 1.000000"}},
      {"softmax: log of the mean, the rarest class weighs most", {{1, 0}, {0, 1}, {0, 1}, {0, 1}},
       LOG_ERROR, true, true, true, {3.0f, 1.0f},
       {static_cast<float>(std::log(0.25)), static_cast<float>(std::log(0.75))},
       {"Error Weights: 3.000000, 1.000000"}},
      {"three classes: largest mean over each mean",
       {{1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}},
       LOG_ERROR, true, false, true, {5.0f, 2.5f, 1.0f}, {0.0f, 0.0f, 0.0f},
       {"Error Weights: 5.000000, 2.500000, 1.000000"}},
      {"several targets: an absent class and a regression target keep 1",
       {{1, 0, 3}, {0, 0, 4}, {0, 0, 5}, {1, 0, 6}}, LEAST_SQUARE_ERROR, true, false, false,
       {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f},
       {"Balance Weights: y1 is always 0 in the training rows, its weight stays 1",
        "Balance Weights: y2 is not a 0/1 target, its weight stays 1",
        "Error Weights: 1.000000, 1.000000, 1.000000"}},
      {"softmax with one target: logit base, as without softmax", {{1}, {1}, {1}, {0}}, LOG_ERROR,
       false, true, true, {1.0f}, {logit075}, {"Error Weights: 1.000000"}},
      {"softmax with one regression target: the mean", {{1}, {2}, {4}, {5}}, LEAST_SQUARE_ERROR,
       false, true, true, {1.0f}, {3.0f}, {"Error Weights: 1.000000"}},
      {"rebase on a class that is always 1: the kernels' bound, not infinity", {{1}, {1}, {1}, {1}},
       LOG_ERROR, false, true, false, {1.0f}, {60.0f},
       {"Base Score: y0 has no finite base score, using 60.000000", "Error Weights: 1.000000"}},
      {"softmax over a class that never occurs: -60, not the log of 0", {{0, 1}, {0, 1}},
       LOG_ERROR, false, true, true, {1.0f, 1.0f}, {-60.0f, 0.0f},
       {"Base Score: y0 has no finite base score, using -60.000000",
        "Error Weights: 1.000000, 1.000000"}},
      {"a log metric on a target beyond 0..1: no logit, base 0", {{2}, {3}}, LOG_ERROR, false, true,
       false, {1.0f}, {0.0f},
       {"Base Score: y0 has no finite base score, using 0.000000", "Error Weights: 1.000000"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    RunSettings s;
    s.inputCount = 1;
    s.targetCount = static_cast<std::int32_t>(c.targets[0].size());
    s.metric = c.metric;
    s.balanceWeights = c.balance;
    s.rebase = c.rebase;
    s.softmax = c.softmax;
    BoostData data;
    // Each training row is a dummy input 7 followed by the case's targets.
    for (const auto& t : c.targets) {
      Row row{7.0f};
      row.insert(row.end(), t.begin(), t.end());
      data.trainingRows.push_back(row);
    }
    // A single holdout row, so holdoutBoost holds one value per target, at index t.
    data.holdoutRows = {data.trainingRows[0]};
    Logged log;
    std::vector<std::string> columns{"x0"};
    for (std::size_t t = 0; t < c.targets[0].size(); ++t)
      columns.push_back("y" + std::to_string(t));
    const std::string text = computeBaseScores(s, data, log.fn(), columns);
    const std::size_t n = c.targets.size();
    ASSERT_EQ(data.errorWeights.size(), c.weights.size()) << c.what;
    for (std::size_t t = 0; t < c.weights.size(); ++t) {
      EXPECT_FLOAT_EQ(data.errorWeights[t], c.weights[t]) << c.what;
      EXPECT_FLOAT_EQ(data.baseScores[t], c.bases[t]) << c.what;
      // trainingBoost is target-major: every row of target t must start at that target's base
      // score.
      for (std::size_t r = 0; r < n; ++r)
        EXPECT_EQ(data.trainingBoost[t * n + r], data.baseScores[t]);
      EXPECT_EQ(data.holdoutBoost[t], data.baseScores[t]);
    }
    EXPECT_EQ(log.lines, c.logLines) << c.what;
    // The returned text is the weight list alone; the last log line is that text with its label in
    // front.
    EXPECT_EQ("Error Weights: " + text, c.logLines.back()) << c.what;
  }
}

TEST(ComputeBaseScores, NoTrainingRowsGiveFiniteWeights) {
  // Every row held out: no mean at all, and still nothing but numbers for the kernel text.
  for (std::int32_t targets : {1, 2}) {
    RunSettings s;
    s.inputCount = 1;
    s.targetCount = targets;
    s.metric = LOG_ERROR;
    s.balanceWeights = true;
    BoostData data;
    // One holdout row of ones and no training rows, so no target has a mean to balance on.
    data.holdoutRows = {Row(static_cast<std::size_t>(1 + targets), 1.0f)};
    Logged log;
    const std::string text = computeBaseScores(s, data, log.fn());
    // Weights fall back to 1 and are written with six decimals, separated by commas.
    EXPECT_EQ(text, targets == 1 ? "1.000000" : "1.000000, 1.000000");
    EXPECT_EQ(log.lines.front(),
              "Balance Weights: target 1 has no usable mean, its weight stays 1");
  }
}

TEST(StagePreparation, ColumnSamplingAlwaysEnablesAnInputAndAllTargets) {
  RunSettings s;
  s.inputCount = 4;
  s.targetCount = 2;
  const auto cols = names(6);
  Generator g(3);
  // At every percentage from 1 to 100, each draw must keep at least one input and both target
  // columns, mask positions 4 and 5.
  for (std::int32_t pct : {1, 30, 100}) {
    s.columnPercentage = pct;
    for (int rep = 0; rep < 50; ++rep) {
      BoostData data;
      sampleColumns(s, cols, g, data);
      ASSERT_EQ(data.columnMask.size(), 6u);
      EXPECT_TRUE(data.columnMask[4] && data.columnMask[5]);
      EXPECT_FALSE(data.enabledInputs.empty());
      std::vector<std::string> expected;
      for (std::size_t j = 0; j < 4; ++j)
        if (data.columnMask[j]) expected.push_back(cols[j]);
      // enabledInputs lists the names of the masked-in inputs in column order.
      EXPECT_EQ(data.enabledInputs, expected);
      if (pct == 100) {
        EXPECT_EQ(data.enabledInputs.size(), 4u);
      }
    }
  }
  // No input at all: no endless redraw; the rows fall back later.
  s.inputCount = 0;
  BoostData data;
  sampleColumns(s, names(2), g, data);
  EXPECT_TRUE(data.enabledInputs.empty());
  // With no inputs, both columns are targets, and both stay enabled.
  EXPECT_EQ(data.columnMask, (ColumnMask{true, true}));
}

TEST(StagePreparation, TilesAreSquareBlocksOfTheInputGrid) {
  RunSettings s;
  s.inputCount = 100;
  s.hiddenCount = 5;
  s.tileWidth = 3;
  // The 100 inputs form a 10 by 10 grid, with input index x + 10y, and one target column follows
  // them.
  const auto cols = names(101);
  Generator g(11);
  BoostData data;
  assignTiles(s, cols, g, data);
  ASSERT_EQ(data.tileSets.size(), 5u);
  for (const auto& [hidden, tile] : data.tileSets) {
    ASSERT_EQ(tile.size(), 9u);
    const int first = std::stoi(tile[0].substr(1));
    // The tile's first name gives its top-left corner. A tile 3 wide fits only if x0 and y0 are at
    // most 7.
    const int x0 = first % 10, y0 = first / 10;
    EXPECT_LE(x0, 7);
    EXPECT_LE(y0, 7);
    // Row r of the tile is grid row y0 + r, columns x0 to x0 + 2.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(tile[static_cast<std::size_t>(r * 3 + c)], cols[static_cast<std::size_t>(x0 + (y0 + r) * 10 + c)]);
  }
  // Width 0, a width equal to the grid side of 10, and a width beyond it all give no tiles.
  for (std::int32_t width : {0, 10, 12}) {
    s.tileWidth = width;
    assignTiles(s, cols, g, data);
    EXPECT_TRUE(data.tileSets.empty()) << width;
  }
}

// Training rows are (i, 100 + i, target 1 when i is a multiple of 4) with one holdout row. Row i's
// boost is i * 0.5, so a sampled row's boost can be recomputed from its column 1.
struct StageFixture {
  RunSettings s;
  BoostData data;
  std::vector<std::string> cols = names(3);
  StageFixture(std::size_t rows, bool stratify) {
    s.inputCount = 2;
    s.stratify = stratify;
    for (std::size_t i = 0; i < rows; ++i)
      data.trainingRows.push_back({static_cast<float>(i), 100.0f + i, static_cast<float>(i % 4 == 0)});
    data.holdoutRows = {{-1.0f, -2.0f, 1.0f}};
    if (stratify) data.classGroups = groupByClass(data.trainingRows, 1);
    // computeBaseScores sizes and fills trainingBoost, which the loop then overwrites.
    computeBaseScores(s, data, nullptr);
    for (std::size_t i = 0; i < rows; ++i) data.trainingBoost[i] = static_cast<float>(i) * 0.5f;
  }
};

TEST(StagePreparation, RowSampleCarriesTheMatchingBoostValues) {
  for (bool stratify : {false, true}) {
    StageFixture f(40, stratify);
    f.s.rowPercentage = 50;
    // Column 0 is masked out, so reduced rows keep column 1 and the target.
    f.data.columnMask = {false, true, true};
    Generator g(5);
    Logged log;
    sampleStageRows(f.s, f.cols, g, f.data, log.fn());
    EXPECT_TRUE(log.lines.empty());
    // trainingMatrix keeps all 40 rows; only sampledRows holds the 50% draw.
    ASSERT_EQ(f.data.trainingMatrix.size(), 40u);
    ASSERT_EQ(f.data.sampledRows.size(), f.data.sampledBoost.size());
    // Of the 40 rows, 10 have target 1 and 30 have target 0, so a stratified half takes 5 and 15.
    if (stratify) {
      EXPECT_EQ(f.data.sampledRows.size(), 5u + 15u);  // trunc(10/2) + trunc(30/2)
    }
    for (std::size_t k = 0; k < f.data.sampledRows.size(); ++k) {
      const Row& row = f.data.sampledRows[k];
      ASSERT_EQ(row.size(), 2u);
      const float index = row[0] - 100.0f;  // the reduced row keeps column 1 and the target
      EXPECT_EQ(f.data.sampledBoost[k], index * 0.5f);
    }
    // The holdout row is reduced with the same mask.
    EXPECT_EQ(f.data.holdoutMatrix, (Rows{{-2.0f, 1.0f}}));
  }
}

TEST(StagePreparation, SampleWithoutInputsFallsBackToAllRowsAndColumns) {
  StageFixture f(10, false);
  f.data.columnMask = {false, false, true};  // e.g. the selector disabled every input
  f.data.enabledInputs.clear();
  Generator g(5);
  Logged log;
  sampleStageRows(f.s, f.cols, g, f.data, log.fn());
  // With no enabled input, the step logs once, restores the full mask and every input name, and
  // uses all rows and boosts unreduced.
  EXPECT_EQ(log.lines, std::vector<std::string>{"No Data - falling back to all"});
  EXPECT_EQ(f.data.trainingMatrix, f.data.trainingRows);
  EXPECT_EQ(f.data.sampledRows, f.data.trainingRows);
  EXPECT_EQ(f.data.sampledBoost, f.data.trainingBoost);
  EXPECT_EQ(f.data.enabledInputs, (std::vector<std::string>{"c0", "c1"}));
  EXPECT_EQ(f.data.columnMask, (ColumnMask{true, true, true}));
  EXPECT_EQ(f.data.holdoutMatrix, f.data.holdoutRows);
}

TEST(RowResampling, LastGenerationTakesEveryRowAndEmptySamplesFallBack) {
  StageFixture f(30, false);
  f.data.columnMask = {true, false, true};
  f.s.generations = 8;
  Generator g(9);
  Logged log;
  // Generation 7 of 8 is the last one, and it takes every training row.
  resampleRows(7, f.s, g, f.data, log.fn());
  ASSERT_EQ(f.data.sampledRows.size(), 30u);
  EXPECT_EQ(f.data.sampledBoost, f.data.trainingBoost);
  // Row 3 reduced by the mask {true, false, true} keeps column 0, which is 3, and the target,
  // which is 0 because 3 is not a multiple of 4.
  EXPECT_EQ(f.data.sampledRows[3], (Row{3.0f, 0.0f}));

  // One row and a 1% sample: most draws take nothing, and an empty sample cannot be scored.
  StageFixture tiny(1, false);
  tiny.data.columnMask = {true, true, true};
  tiny.s.generations = 8;
  tiny.s.rowPercentage = 1;
  // One row sampled at 1% in generations 1 to 6: every draw must still yield that row and its
  // boost, never an empty sample.
  for (std::int32_t gen = 1; gen < 7; ++gen) {
    resampleRows(gen, tiny.s, g, tiny.data, log.fn());
    EXPECT_EQ(tiny.data.sampledRows.size(), 1u);
    EXPECT_EQ(tiny.data.sampledBoost.size(), 1u);
  }
}

TEST(Pruning, PredictionsPassThroughTheOutputLink) {
  RunSettings s;
  s.targetCount = 2;
  BoostData data;
  data.trainingRows = {{0, 0, 0}, {0, 0, 0}};
  // Two targets over two rows: target 0 has boosts {0, ln 3} and target 1 has {0, 0}.
  data.trainingBoost = {0.0f, std::log(3.0f), 0.0f, 0.0f};  // target-major
  s.softmax = true;
  auto p = currentPredictions(s, data);
  // Softmax on row 0 gives e^0 / (e^0 + e^0) = 0.5. On row 1 it gives 3 / (3 + 1) = 0.75 for
  // target 0, and 0.25 for target 1 at index 3.
  EXPECT_FLOAT_EQ(p[0], 0.5f);
  EXPECT_FLOAT_EQ(p[1], 0.75f);
  EXPECT_FLOAT_EQ(p[3], 0.25f);
  s.softmax = false;
  s.metric = LOG_REG_ERROR_MSE;
  p = currentPredictions(s, data);
  // Without softmax, this log metric applies the logistic link to each value: 1 / (1 + e^-ln 3) =
  // 0.75.
  EXPECT_FLOAT_EQ(p[1], 0.75f);
  s.metric = ABSOLUTE_ERROR;
  // Absolute error uses no link, so the predictions are the boost values themselves.
  EXPECT_EQ(currentPredictions(s, data), data.trainingBoost);
}

TEST(Pruning, OneTargetWithSoftmaxUsesTheLogisticLink) {
  // The kernels switch soft-max on only for several targets; e^b / e^b would be 1 on every row.
  RunSettings s;
  s.targetCount = 1;
  s.softmax = true;
  BoostData data;
  data.trainingRows = {{0, 0}, {0, 0}};
  data.trainingBoost = {std::log(3.0f), -std::log(3.0f)};
  s.metric = LOG_ERROR;
  // The logistic link of ln 3 and -ln 3 gives 0.75 and 0.25.
  const auto p = currentPredictions(s, data);
  EXPECT_FLOAT_EQ(p[0], 0.75f);
  EXPECT_FLOAT_EQ(p[1], 0.25f);
  s.metric = LEAST_SQUARE_ERROR;
  EXPECT_EQ(currentPredictions(s, data), data.trainingBoost);
}

TEST(LineSearch, PicksTheLastLowestFiniteError) {
  struct Case {
    std::vector<float> errors;
    std::size_t trial;
    float rate;
  };
  const float nan = std::nanf("");
  const std::vector<Case> cases = {
      {{3, 2, 2, nan, 5}, 2, 0.5f},      // equal errors: the later, smaller rate
      {{1, 4, 4, 4, 4}, 0, 1.0f},        // the full rate
      {{nan, nan, nan}, 0, 1.0f},        // NaN never wins
      {{2e10f, 3e10f}, 0, 1.0f},         // nothing below the worst fitness
      {{9, 8, 7, 6, 5}, 4, 0.0f},        // the zero rate
  };
  for (const auto& c : cases) {
    // The arguments are the errors of the trials, the worst fitness 1e10 and the full rate. Trial
    // k of m gets rate fullRate * (1 - k / (m - 1)): with five trials, trial 2 gets 0.5 and trial
    // 4 gets 0. If no error is finite and below the worst fitness, trial 0 and the full rate are
    // kept.
    const auto pick = pickLineSearchRate(c.errors, 1e10f, 1.0f);
    EXPECT_EQ(pick.trial, c.trial);
    EXPECT_FLOAT_EQ(pick.rate, c.rate);
  }
  // Three trials at full rate 0.4: the best, trial 1, gets 0.4 * (1 - 1/2) = 0.2.
  EXPECT_FLOAT_EQ(pickLineSearchRate({5, 1, 5}, 1e10f, 0.4f).rate, 0.2f);
  // minimum reports the chosen trial's error.
  EXPECT_FLOAT_EQ(pickLineSearchRate({5, 1, 5}, 1e10f, 0.4f).minimum, 1.0f);
}

TEST(AucSearch, RocAreaByTrapezoids) {
  EXPECT_DOUBLE_EQ(rocArea({{0.9, 1}, {0.8, 1}, {0.2, 0}, {0.1, 0}}), 1.0);
  EXPECT_DOUBLE_EQ(rocArea({{0.9, 0}, {0.8, 0}, {0.2, 1}, {0.1, 1}}), 0.0);
  // Pairs are (score, label). Of the four positive-negative pairs, three are ranked correctly and
  // the tie at 0.5 counts half, so the area is 3.5 / 4 = 0.875.
  EXPECT_DOUBLE_EQ(rocArea({{0.9, 1}, {0.5, 0}, {0.5, 1}, {0.1, 0}}), 0.875);
  EXPECT_DOUBLE_EQ(rocArea({{0.5, 1}, {0.5, 0}}), 0.0);  // all scores equal
  // With no negative row there is no ROC area, and the result is NaN.
  EXPECT_TRUE(std::isnan(rocArea({{0.9, 1}, {0.1, 1}})));
}

TEST(AucSearch, FindsTheLargestRateThatKeepsTheRanking) {
  // The boost ranks the rows perfectly; the stage's raw output pushes the positive row with
  // boost 1 down by 3w, so the ranking holds for w < 2/3 and breaks above it.
  RunSettings s;
  s.errorPrecision = 6;
  BoostData data;
  // Column 1 of each reduced row is the target: two negatives, then two positives.
  data.trainingMatrix = {{0, 0}, {0, 0}, {0, 1}, {0, 1}};
  data.trainingBoost = {-1.0f, -1.0f, 2.0f, 1.0f};
  // With rate w, boost + w * raw moves only row 3, to 1 - 3w. It stays above the negatives' -1
  // while w < 2/3.
  data.trainingRaw = {0.0f, 0.0f, 0.0f, -3.0f};
  Logged log;
  const float rate = optimizeAucLearningRate(1.0f, s, data, log.fn());
  EXPECT_LT(rate, 2.0f / 3.0f);
  EXPECT_NEAR(rate, 2.0f / 3.0f, 5e-6f);  // three passes: steps of 0.01, 2e-4, 4e-6
  // At the chosen rate the AUC is still 1, logged with errorPrecision 6 decimals.
  EXPECT_EQ(log.lines, std::vector<std::string>{"Optimized Error: 1.000000"});

  // Scaled learning rate: the same point in units of lr.
  EXPECT_NEAR(optimizeAucLearningRate(0.5f, s, data, nullptr), 1.0f / 3.0f, 5e-6f);

  // A target without zeros has no AUC: rate 0, so the stage adds nothing.
  for (Row& row : data.trainingMatrix) row[1] = 1.0f;
  EXPECT_EQ(optimizeAucLearningRate(1.0f, s, data, nullptr), 0.0f);

  // Reduced rows of targets only.
  data.trainingMatrix = {{0}, {1}};
  // A row of one column leaves no input beside the target, so the search throws.
  try {
    optimizeAucLearningRate(1.0f, s, data, nullptr);
    FAIL();
  } catch (const quorvexexception& e) {
    EXPECT_STREQ(e.what(), "Not enough columns for number of targets");
  }
}

TEST(AucSearch, AppliesOnlyToSingleClassificationOutputs) {
  RunSettings s;
  s.optimizeAuc = true;
  s.metric = LOG_ERROR;
  EXPECT_TRUE(aucSearchApplies(s));
  s.targetCount = 2;
  EXPECT_FALSE(aucSearchApplies(s));
  // Several targets qualify again once softmax and normalize are both on.
  s.softmax = s.normalize = true;
  EXPECT_TRUE(aucSearchApplies(s));
  // Any hidden output rules the search out, as does a regression metric below.
  s.hiddenCount = 1;
  EXPECT_FALSE(aucSearchApplies(s));
  s.hiddenCount = 0;
  s.metric = LEAST_SQUARE_ERROR;
  EXPECT_FALSE(aucSearchApplies(s));
}

TEST(FoldStage, AddsTheScaledRawOutputs) {
  BoostData data;
  data.trainingBoost = {1, 2};
  data.trainingRaw = {0.5f, -1};
  data.holdoutBoost = {3};
  data.holdoutRaw = {2};
  // Each boost gains 0.5 * raw on both sets: 1 + 0.25, 2 - 0.5 and 3 + 1.
  foldBoost(data, 0.5f);
  EXPECT_EQ(data.trainingBoost, (std::vector<float>{1.25f, 1.5f}));
  EXPECT_EQ(data.holdoutBoost, (std::vector<float>{4.0f}));
}

}  // namespace
}  // namespace tessavar
