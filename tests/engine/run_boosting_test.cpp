// Base scores, error weights and the Boost text's base value, as real runs make them: Balance
// Weights on regression and class targets, a class that never occurs, soft-max with one target,
// and the base value with and without Rebase at a precision other than 6.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <regex>

#include "project/format_fixed.h"
#include "project/metric.h"
#include "run_test_support.h"

namespace tessavar {
namespace {

using testing::runToEnd;
using testing::startsWith;

// The lines of a run that start with `prefix`.
std::vector<std::string> linesStarting(const std::vector<std::string>& lines,
                                       const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : lines)
    if (startsWith(line, prefix)) found.push_back(line);
  return found;
}

// Every weight table initialiser of the run's kernel text, as written.
std::vector<std::string> weightTables(const std::string& kernelText) {
  std::vector<std::string> tables;
  const std::string key = "WEIGHTS[NUM_CLASSES] = {";
  for (std::size_t at = kernelText.find(key); at != std::string::npos;
       at = kernelText.find(key, at + 1)) {
    const std::size_t begin = at + key.size();
    tables.push_back(kernelText.substr(begin, kernelText.find('}', begin) - begin));
  }
  return tables;
}

// Rows of two inputs and the given targets per row index.
Rows classRows(std::size_t count, const std::function<std::vector<float>(std::size_t)>& targets) {
  std::size_t index = 0;
  return testing::formulaRows(count, 2, -1.0f, 1.0f,
                              [&](const std::vector<float>&) { return targets(index++); });
}

TEST(RunBoosting, BalanceWeightsLeavesARegressionTargetAtWeightOne) {
  // Mean about 5: (1 - m) / m would be negative and turn every fitness negative.
  const Rows rows = testing::formulaRows(200, 2, -2.0f, 2.0f, [](const std::vector<float>& x) {
    return std::vector<float>{x[0] * x[1] + 5.0f};
  });
  testing::useTestProject(rows, testing::columnNamesFor(2, 1));
  Settings::instance().setBalanceWeights(true);
  const auto run = runToEnd();
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.endedOnError) << run.lines.back();
  EXPECT_EQ(
      linesStarting(run.lines, "Balance Weights: "),
      std::vector<std::string>{"Balance Weights: y0 is not a 0/1 target, its weight stays 1"});
  EXPECT_EQ(linesStarting(run.lines, "Error Weights: "),
            std::vector<std::string>{"Error Weights: 1.000000"});
  EXPECT_EQ(weightTables(RunContext::instance().run.kernelSource),
            (std::vector<std::string>{"1.000000", "1.000000"}));

  const auto view = ProjectData::instance().viewStatistics();
  ASSERT_FALSE(view.training.empty());
  for (float best : view.training) EXPECT_GE(best, 0.0f);
  for (const auto& line : linesStarting(run.lines, "Generation: ")) {
    static const std::regex fits("Best Fit: (\\S+) Average Fit: (\\S+) Worst Fit: (\\S+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, fits)) << line;
    for (std::size_t k = 1; k <= 3; ++k)
      EXPECT_GE(std::strtod(m[k].str().c_str(), nullptr), 0.0) << line;
  }
}

TEST(RunBoosting, BalanceWeightsGivesTheRarestClassTheLargestWeight) {
  // One-hot classes in 1 : 2 : 5 proportion, 200 rows: means 0.125, 0.25 and 0.625.
  const Rows rows = classRows(200, [](std::size_t r) {
    const std::size_t k = r % 8;
    const std::size_t c = k == 0 ? 0 : k <= 2 ? 1 : 2;
    std::vector<float> t(3, 0.0f);
    t[c] = 1.0f;
    return t;
  });
  testing::useTestProject(rows, testing::columnNamesFor(2, 3));
  Settings& s = Settings::instance();
  s.setTargetCount(3);
  s.setMetric(LOG_ERROR);
  s.setSoftmax(true);
  s.setNormalize(true);
  s.setBalanceWeights(true);
  const auto run = runToEnd();
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.endedOnError) << run.lines.back();
  EXPECT_TRUE(linesStarting(run.lines, "Balance Weights: ").empty());
  EXPECT_EQ(linesStarting(run.lines, "Error Weights: "),
            std::vector<std::string>{"Error Weights: 5.000000, 2.500000, 1.000000"});
  EXPECT_EQ(
      weightTables(RunContext::instance().run.kernelSource),
      (std::vector<std::string>{"5.000000, 2.500000, 1.000000", "5.000000, 2.500000, 1.000000"}));
}

struct AbsentClassCase {
  const char* name;
  std::int32_t targets;
  std::vector<std::string> balanceLines;
  std::string weights;
};

void PrintTo(const AbsentClassCase& c, std::ostream* os) { *os << c.name; }

class RunBoostingAbsentClass : public ::testing::TestWithParam<AbsentClassCase> {};

TEST_P(RunBoostingAbsentClass, KeepsWeightOneAndTheKernelTextFinite) {
  const AbsentClassCase& c = GetParam();
  // The last target is 0 on every row (a class absent from the data); with three targets the
  // other two are one-hot classes in 1 : 3 proportion.
  const Rows rows = classRows(120, [&](std::size_t r) {
    std::vector<float> t(static_cast<std::size_t>(c.targets), 0.0f);
    if (c.targets == 3) t[r % 4 == 0 ? 0 : 1] = 1.0f;
    return t;
  });
  testing::useTestProject(rows, testing::columnNamesFor(2, static_cast<std::size_t>(c.targets)));
  Settings& s = Settings::instance();
  s.setTargetCount(c.targets);
  s.setMetric(LOG_ERROR);
  s.setBalanceWeights(true);
  const auto run = runToEnd();
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.endedOnError) << run.lines.back();
  EXPECT_EQ(linesStarting(run.lines, "Balance Weights: "), c.balanceLines);
  EXPECT_EQ(linesStarting(run.lines, "Error Weights: "),
            std::vector<std::string>{"Error Weights: " + c.weights});
  const std::string& text = RunContext::instance().run.kernelSource;
  EXPECT_EQ(weightTables(text), (std::vector<std::string>{c.weights, c.weights}));
  EXPECT_FALSE(std::regex_search(text, std::regex("\\b(inf|nan)\\b")));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunBoostingAbsentClass,
    ::testing::Values(
        AbsentClassCase{
            "one_target",
            1,
            {"Balance Weights: y0 is always 0 in the training rows, its weight stays 1"},
            "1.000000"},
        AbsentClassCase{
            "three_targets",
            3,
            {"Balance Weights: y2 is always 0 in the training rows, its weight stays 1"},
            "3.000000, 1.000000, 1.000000"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BaseValueCase {
  const char* name;
  std::int32_t metric;
  bool rebase;
  bool softmax;
  bool classes;  // a 0/1 target that is 1 on every fourth row, else y = x0 * x1 + 5
};

void PrintTo(const BaseValueCase& c, std::ostream* os) { *os << c.name; }

class RunBoostingBaseValue : public ::testing::TestWithParam<BaseValueCase> {};

TEST_P(RunBoostingBaseValue, BoostTextStartsWithTheRunsBaseValue) {
  const BaseValueCase& c = GetParam();
  const Rows rows =
      c.classes
          ? classRows(200,
                      [](std::size_t r) { return std::vector<float>{r % 4 == 0 ? 1.0f : 0.0f}; })
          : testing::formulaRows(200, 2, -2.0f, 2.0f, [](const std::vector<float>& x) {
              return std::vector<float>{x[0] * x[1] + 5.0f};
            });
  testing::useTestProject(rows, testing::columnNamesFor(2, 1));
  Settings& s = Settings::instance();
  s.setErrorPrecision(3);
  s.setMetric(c.metric);
  s.setRebase(c.rebase);
  s.setSoftmax(c.softmax);
  const auto run = runToEnd();
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.endedOnError) << run.lines.back();

  // Without Rebase the run has no base scores: 0.000000 whatever the precision. With it, the
  // mean of the rounded targets (its logit for a class target) at the run's 3 decimals.
  std::string base = "0.000000";
  if (c.rebase) {
    double sum = 0;
    for (const Row& row : rows) sum += static_cast<float>(roundDecimals(row.back(), 3));
    double m = sum / static_cast<double>(rows.size());
    if (c.classes) m = -std::log(1.0 / m - 1.0);
    base = formatFixed(static_cast<float>(roundDecimals(m, 3)), 3);
    if (c.classes) {
      EXPECT_EQ(base, "-1.099");  // logit(0.25), not ln(0.25) = -1.386
    }
  }
  const ProjectData& project = ProjectData::instance();
  const std::pair<OutputLanguage, std::string> starts[] = {
      {OutputLanguage::Infix, "Base Score: " + base},
      {OutputLanguage::C, base + "f"},
      {OutputLanguage::Python, base},
      {OutputLanguage::R, base},
      {OutputLanguage::Latex, base}};
  for (const auto& [language, start] : starts) {
    const std::string text = project.copyBoostCode(language);
    EXPECT_TRUE(text == start || startsWith(text, start + " +\n")) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunBoostingBaseValue,
    ::testing::Values(BaseValueCase{"rebase_off", LEAST_SQUARE_ERROR, false, false, false},
                      BaseValueCase{"rebase_off_classes", LOG_ERROR, false, false, true},
                      BaseValueCase{"rebase_on", LEAST_SQUARE_ERROR, true, false, false},
                      BaseValueCase{"softmax_one_target", LOG_ERROR, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessavar
