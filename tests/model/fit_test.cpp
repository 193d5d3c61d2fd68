// The in-memory fit: real runs of the engine on a small table (tiny settings over the quick
// preset), the serialised model, one fit at a time, stop requests and bad input.
#include "model/fit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include "fit_test_support.h"
#include "model/run_session.h"
#include "project/settings.h"

namespace tessavar::model {
namespace {

// A target no formula fits exactly (the run ends early on an exact fit) and settings that would
// run for hours: only a stop ends them.
FitData noise() {
  FitData data = table();
  std::mt19937 g(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // Each row holds x0, x1 and y in turn, so index r * 3 + 2 is the target; seeded noise there
  // leaves the inputs of table() untouched and gives the same data on every run.
  for (std::size_t r = 0; r < data.rowCount; ++r) data.values[r * 3 + 2] = u(g);
  return data;
}

FitOptions endless() {
  // Keeps the quick preset, seed 5 and one thread from tiny(), and replaces its field list with
  // one far larger.
  FitOptions options = tiny();
  options.set = {"standardPopulation=128", "initialPopulation=128", "generations=4096",
                 "boostRounds=5000"};
  return options;
}

std::vector<float> inputsOf(const FitData& data) {
  std::vector<float> inputs;
  for (std::size_t r = 0; r < data.rowCount; ++r)
    inputs.insert(inputs.end(), data.values.begin() + r * 3, data.values.begin() + r * 3 + 2);
  return inputs;
}

// Matches whole log lines only, so a line that merely begins with the text does not count.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Fit, TheSameSeedGivesTheSameModelAndTheStringPredictsItBitForBit) {
  const FitData data = table();
  // fitTableRun also hands back the session, whose report the check below predicts from; the
  // equalities that follow show that both entry points give the same formulas and bytes for seed
  // 5.
  const FitRun first = fitTableRun(data, tiny(), {});
  const FitResult second = fitTable(data, tiny());
  ASSERT_GT(first.result.stages, 0);
  ASSERT_EQ(first.result.formulas.size(), 1u);
  EXPECT_EQ(first.result.formulas, second.formulas);
  EXPECT_EQ(first.result.model, second.model);
  EXPECT_EQ(first.result.inputNames, (std::vector<std::string>{"x0", "x1"}));
  EXPECT_EQ(first.result.targetNames, (std::vector<std::string>{"y"}));
  EXPECT_FALSE(first.result.classification);
  EXPECT_FALSE(first.result.stopped);
  EXPECT_FALSE(std::isnan(first.result.r2Holdout)) << "the preset holds rows out";
  EXPECT_EQ(first.result.summary.rfind("Chosen Model: ", 0), 0u);
  // The chosen-model summary must be the last line the run logs, as well as the summary field.
  EXPECT_EQ(first.result.log.back(), first.result.summary);
  ASSERT_FALSE(first.result.front.empty());
  // Exactly one front point may be marked chosen.
  EXPECT_EQ(std::count_if(first.result.front.begin(), first.result.front.end(),
                          [](const FitFrontPoint& p) { return p.chosen; }),
            1);

  // The formula layer's own predictions of its chosen model, against the string's, on rows
  // the run never saw.
  const ModelReport& report = first.session.report;
  std::mt19937 g(99);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  std::vector<std::vector<float>> rows(50, std::vector<float>(2));
  std::vector<float> flat, wide;
  for (auto& row : rows) {
    for (float& v : row) v = u(g);
    flat.insert(flat.end(), row.begin(), row.end());
    wide.insert(wide.end(), {row[0], row[1], 12345.0f});  // an extra column is ignored
  }
  // The formula layer's rows are per row, per target, so expected[r][0] is row r's only target.
  const auto expected = predict(report, report.chosenModel(), rows);
  const std::string copy(first.result.model.begin(), first.result.model.end());  // as unpickled
  // Inputs go in flat and row-major with the row count and values per row; with three per row the
  // model reads its two inputs and skips the extra column.
  const std::vector<double> got = predictFitted(copy, flat.data(), rows.size(), 2);
  const std::vector<double> fromWide = predictFitted(copy, wide.data(), rows.size(), 3);
  ASSERT_EQ(got.size(), rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Comparing bit patterns rather than doubles makes a last-bit rounding difference fail.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[r]), std::bit_cast<std::uint64_t>(expected[r][0]))
        << r;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fromWide[r]), std::bit_cast<std::uint64_t>(got[r]));
  }
  // The input and target counts are read back from the model string alone.
  EXPECT_EQ(fittedInputCount(copy), 2u);
  EXPECT_EQ(fittedTargetCount(copy), 1u);
}

// A stop request, the time limit, and a callback that throws all end the run cleanly: the
// formula of the stages folded so far (or none) and a state the next fit starts from.
TEST(Fit, StopsEndTheRunCleanlyAndTheNextFitStartsFresh) {
  struct Case {
    const char* name;
    std::function<void(FitOptions&)> setUp;
    // Marks the case whose fit throws out of fitTable instead of returning a stopped result.
    bool throws;
  };
  const Case cases[] = {
      {"stop request",
       [](FitOptions& o) {
         // A shared counter, because the log and stop callbacks are copied separately into the
         // options; the stop is asked for once twelve "Generation Complete: " lines have been
         // seen.
         auto seen = std::make_shared<int>(0);
         o.log = [seen](const std::string& line) {
           if (line.rfind("Generation Complete: ", 0) == 0) ++*seen;
         };
         o.stopRequested = [seen] { return *seen >= 12; };
       },
       false},
      {"time limit", [](FitOptions& o) { o.timeLimit = 0.5; }, false},
      {"throwing callback",
       [](FitOptions& o) {
         o.log = [](const std::string& line) {
           // Thrown from inside the run on the third generation's log line; the test expects it to
           // reach the caller unchanged.
           if (line.rfind("Generation Complete: 3", 0) == 0) throw std::runtime_error("interrupt");
         };
       },
       true},
  };
  const FitData data = noise();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FitOptions options = endless();
    c.setUp(options);
    if (c.throws) {
      EXPECT_THROW(fitTable(data, options), std::runtime_error);
    } else {
      const FitResult result = fitTable(data, options);
      EXPECT_TRUE(result.stopped);
      EXPECT_TRUE(contains(result.log, "Stopped"));
      // Only the time-limit case sets timeLimit, so only its log may hold the time-limit line.
      EXPECT_EQ(contains(result.log, timeLimitLine(0.5)), options.timeLimit.has_value());
    }
    // A normal fit after every case, thrown or stopped, must run its stages and not report a stop.
    const FitResult next = fitTable(table(), tiny());
    EXPECT_GT(next.stages, 0);
    EXPECT_FALSE(next.stopped);
  }
}

TEST(Fit, BadInputIsRefusedBeforeAnythingChanges) {
  struct Case {
    const char* name;
    std::function<void(FitData&, FitOptions&)> change;
  };
  const Case cases[] = {
      {"unknown preset", [](FitData&, FitOptions& o) { o.preset = "fast"; }},
      {"unknown field", [](FitData&, FitOptions& o) { o.set = {"speed=3"}; }},
      {"value that does not parse", [](FitData&, FitOptions& o) { o.set = {"generations=many"}; }},
      {"value outside the dialogs", [](FitData&, FitOptions& o) { o.set = {"generations=2"}; }},
      {"negative threads", [](FitData&, FitOptions& o) { o.threads = -1; }},
      {"time limit of zero", [](FitData&, FitOptions& o) { o.timeLimit = 0.0; }},
      {"target beyond the columns", [](FitData& d, FitOptions&) { d.targets = {3}; }},
      {"target twice",
       [](FitData& d, FitOptions&) {
         // The same column named as a target twice.
         d.targets = {2, 2};
       }},
      {"every column a target",
       [](FitData& d, FitOptions&) {
         // With all three columns as targets no input column is left.
         d.targets = {0, 1, 2};
       }},
      {"no rows",
       [](FitData& d, FitOptions&) {
         // Row count and values agree here, both empty, so only the empty table is wrong.
         d.rowCount = 0;
         d.values.clear();
       }},
      {"values short of the rows", [](FitData& d, FitOptions&) { d.values.pop_back(); }},
  };
  // Settings is one instance per process; generations is set to 77 so that any refused fit which
  // wrote its own settings would show up in the check below.
  Settings::instance().resetToDefaults();
  Settings::instance().setGenerations(77);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FitData data = table();
    FitOptions options = tiny();
    c.change(data, options);
    EXPECT_THROW(fitTable(data, options), FitError);
    // Still 77 after each refusal, so every case is refused before any setting is applied.
    EXPECT_EQ(Settings::instance().getGenerations(), 77);
  }
  // Restores the defaults so later tests in the process start from them.
  Settings::instance().resetToDefaults();
}

TEST(Fit, AStringThatIsNotAModelIsRefused) {
  const std::string good =
      "tessavar-model 1\nmetric 2\nlink identity\nnormalize 0\ncomplex 0\ninputs 1\n2:x0\n"
      "targets 1\n1:y\nscore f3/2 v0 c0x1p+1\n";
  const float values[] = {3.0f};
  // One row with one column holding 3.0 gives 3 * 2 = 6 under this model.
  ASSERT_EQ(predictFitted(good, values, 1, 1), (std::vector<double>{6.0}));  // x0 * 2
  const std::string bad[] = {
      "",
      "tessavar-model 1\n",
      good.substr(0, good.size() - 1),                    // cut
      good.substr(0, good.size() - 4) + "v1\n",           // an input the model has not
      good.substr(0, good.size() - 11) + "f5/2 v0 c1\n",  // exp takes one argument
      good + "score c1\n",                                // more scores than targets
  };
  // Each broken text must raise FitError rather than give predictions.
  for (const std::string& text : bad)
    EXPECT_THROW(predictFitted(text, values, 1, 1), FitError) << text;
  // Zero values per row is fewer than the model's one input.
  EXPECT_THROW(predictFitted(good, values, 1, 0), FitError) << "fewer columns than inputs";
}

}  // namespace
}  // namespace tessavar::model
