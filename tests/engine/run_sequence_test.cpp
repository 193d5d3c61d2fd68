// The run as the log shows it: the order of its lines, the set-up checks, Stop, holdout.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "project/metric.h"
#include "run_test_support.h"

namespace tessavar {
namespace {

using testing::RunRecord;
using testing::runToEnd;
using testing::startsWith;

// Targets without any relation to the inputs: no program reaches the error threshold, so every
// generation of the stage runs.
Rows noiseRows() {
  // A fixed seed makes the noise targets, and so the run, the same on every execution; values are
  // rounded to 4 decimals like the inputs.
  std::mt19937 g(99);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  return testing::formulaRows(200, 2, 0.0f, 1.0f, [&](const std::vector<float>&) {
    return std::vector<float>{std::round(u(g) * 1e4f) / 1e4f};
  });
}

// Formats with the default ostream precision, which the test expects to match the Best Fit value
// written in the log.
std::string streamed(float value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// useTestProject's defaults give one stage of 8 generations.
TEST(RunSequence, OneStageOfEightGenerationsLogsEveryStepInOrder) {
  testing::useTestProject(noiseRows(), testing::columnNamesFor(2, 1));
  const RunRecord run = runToEnd();
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.endedOnError);
  const auto& l = run.lines;
  // 4 lines before the first generation, 4 per generation times 8 = 32, and the closing "Stopped":
  // 37 in all.
  ASSERT_EQ(l.size(), 4u + 8u * 4u + 1u) << ::testing::PrintToString(l);
  EXPECT_EQ(l[0], "Error Weights: 1.000000");
  EXPECT_EQ(l[1], "Started");
  EXPECT_EQ(l[2], "Learning Rate: 1.000000");
  EXPECT_TRUE(startsWith(l[3], "Device: ")) << l[3];

  const auto view = ProjectData::instance().viewStatistics();
  ASSERT_EQ(view.training.size(), 8u);
  EXPECT_TRUE(view.holdout.empty());
  for (std::size_t n = 0; n < 8; ++n) {
    // Generation n's four lines start at 4 + 4n, e.g. indices 12 to 15 for generation 2.
    const std::size_t at = 4 + 4 * n;
    const std::string g = std::to_string(n);
    EXPECT_EQ(l[at], "Generation Started: " + g);
    EXPECT_TRUE(std::regex_match(l[at + 1], std::regex("Good Progams: \\d+ Bad Programs: \\d+")))
        << l[at + 1];
    // The statistics line carries the very values the statistics plot gets.
    EXPECT_TRUE(startsWith(l[at + 2], "Generation: " + g + " Best Fit: " +
                                          streamed(view.training[n]) + " Average Fit: "))
        << l[at + 2];
    EXPECT_TRUE(std::regex_match(
        l[at + 2], std::regex("Generation: \\d+ Best Fit: \\S+ Average Fit: \\S+ Worst Fit: \\S+")))
        << l[at + 2];
    // The statistics plot's x axis holds the generation index.
    EXPECT_EQ(view.x[n], static_cast<float>(n));
    EXPECT_EQ(l[at + 3], "Generation Complete: " + g);
  }
  EXPECT_EQ(l.back(), "Stopped");
  EXPECT_FALSE(ProjectData::instance().isRunning());
  EXPECT_FLOAT_EQ(ProjectData::instance().getProgress(), 1.0f);
  // The stage was folded: the boosted Infix text has its base and one stage term.
  const std::string boost = ProjectData::instance().copyBoostCode(OutputLanguage::Infix);
  EXPECT_TRUE(startsWith(boost, "Base Score: 0.000000 +\n")) << boost;
}

// Each case breaks one setting, or leaves no data, and expects Start to refuse with exactly that
// message.
TEST(RunSequence, EachSetUpCheckStopsTheStartWithItsOwnLineOnly) {
  struct Case {
    const char* message;
    std::function<void(Settings&)> change;
    bool noData = false;
  };
  const std::vector<Case> cases = {
      {"Stopping - No Data", [](Settings&) {}, true},
      {"Max Tree Size is less than Min Tree Size",
       [](Settings& s) {
         s.setMinProgramSize(6);
         s.setMaxProgramSize(5);
       }},
      {"Please add some functions", [](Settings& s) { s.setBinaryFunctions(0); }},
      {"CrossOver Probability should be between 0 and 100", [](Settings& s) { s.setCrossover(101); }},
      {"Mutation Probability should be between 0 and 100", [](Settings& s) { s.setMutation(101); }},
      {"Tournament Size must be greater than 0", [](Settings& s) { s.setTournamentSize(0); }},
  };
  for (const auto& c : cases) {
    // useTestProject resets the settings to defaults, so one case's bad value never carries into
    // the next.
    testing::useTestProject(c.noData ? Rows{} : noiseRows(), testing::columnNamesFor(2, 1));
    c.change(Settings::instance());
    const RunRecord run = runToEnd();
    EXPECT_FALSE(run.started) << c.message;
    // Only the message: a refused start logs nothing else, not even "Started".
    EXPECT_EQ(run.lines, std::vector<std::string>{c.message});
    EXPECT_TRUE(run.endedOnError);
    EXPECT_FALSE(RunContext::instance().run.engineActive.load());
    const auto log = ProjectData::instance().copyLog();
    ASSERT_EQ(log.size(), 1u) << c.message;
    EXPECT_EQ(log.front(), c.message);
    EXPECT_FALSE(ProjectData::instance().isRunning());
  }
}

// 4096 generations per stage keep the run busy long enough for Stop to land inside a stage.
TEST(RunSequence, StopDuringARunFinishesTheStageAndEndsWithStopped) {
  testing::useTestProject(noiseRows(), testing::columnNamesFor(2, 1));
  Settings::instance().setGenerations(4096);
  Settings::instance().setBoostRounds(3);
  bool pressed = false;
  const RunRecord run = runToEnd([&](const std::vector<std::string>& lines) {
    if (std::find(lines.begin(), lines.end(), "Generation Complete: 2") == lines.end()) return false;
    RunContext::instance().stopRun();  // as the Stop button: returns after the clean-up
    pressed = true;
    // By now the engine has logged its last line.
    EXPECT_EQ(ProjectData::instance().copyLog().front(), "Stopped");
    EXPECT_FALSE(ProjectData::instance().isRunning());
    return true;
  });
  ASSERT_TRUE(pressed);
  EXPECT_FALSE(run.endedOnError);
  EXPECT_EQ(run.lines.back(), "Stopped");
  // The generation that noticed the Stop was announced and nothing after it ran.
  std::size_t lastStarted = 0;
  for (const auto& line : run.lines)
    if (startsWith(line, "Generation Started: "))
      lastStarted = std::stoul(line.substr(20));
  // Below 4096, so the stage was cut short rather than run to its end.
  EXPECT_LT(lastStarted, 4096u);
  const std::string complete = "Generation Complete: " + std::to_string(lastStarted);
  // The generation that noticed Stop never logs its completion.
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), complete), 0);
  // The stage cut short is still folded with its own final evaluation.
  EXPECT_FALSE(ProjectData::instance().hasNoBestFit());
  // " +\n" after the base score shows that a stage term was folded into the boosted code.
  EXPECT_NE(ProjectData::instance().copyBoostCode(OutputLanguage::C).find(" +\n"), std::string::npos);
}

TEST(RunSequence, HoldoutSplitAddsTheBestHoldoutToEveryStatisticsLine) {
  testing::useTestProject(noiseRows(), testing::columnNamesFor(2, 1));
  // With a holdout split, each statistics line must end with a Best Holdout value.
  Settings::instance().setHoldout(25);
  const RunRecord run = runToEnd();
  ASSERT_TRUE(run.started);
  int statistics = 0;
  for (const auto& line : run.lines) {
    if (!startsWith(line, "Generation: ")) continue;
    ++statistics;
    EXPECT_TRUE(std::regex_match(line, std::regex(".* Worst Fit: \\S+ Best Holdout: \\S+"))) << line;
  }
  // One statistics line per generation of the default 8, and one holdout value per generation in
  // the plot data.
  EXPECT_EQ(statistics, 8);
  const auto view = ProjectData::instance().viewStatistics();
  EXPECT_EQ(view.holdout.size(), 8u);
}

// Each of the two stages must log exactly one "Optimized Error: " line, checked once with least
// squares and once with log error and AUC.
TEST(RunSequence, OptimizedStagesLogTheirSearch) {
  struct Case {
    std::int32_t metric;
    bool auc;
  };
  for (const Case c : {Case{LEAST_SQUARE_ERROR, false}, Case{LOG_ERROR, true}}) {
    // A 0/1 target from a linear boundary works for both the squared-error and the log-error case.
    Rows rows = testing::formulaRows(200, 2, -1.0f, 1.0f, [](const std::vector<float>& x) {
      return std::vector<float>{x[0] + 0.3f * x[1] > 0.1f ? 1.0f : 0.0f};
    });
    testing::useTestProject(rows, testing::columnNamesFor(2, 1));
    Settings& s = Settings::instance();
    s.setMetric(c.metric);
    s.setOptimize(true);
    s.setOptimizeAuc(c.auc);
    s.setBoostRounds(2);
    const RunRecord run = runToEnd();
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.endedOnError) << run.lines.back();
    const auto searches = std::count_if(run.lines.begin(), run.lines.end(), [](const auto& line) {
      return startsWith(line, "Optimized Error: ");
    });
    EXPECT_EQ(searches, 2) << c.metric;
  }
}

}  // namespace
}  // namespace tessavar

namespace tessavar {
namespace {

// A larger population, 40 generations and 5 stages with the best program kept give the seeded run
// room to find the formula.
TEST(RunAccuracy, ASeededRunFindsASimpleFormula) {
  // y = x0*x0 + 3*x1 - 2 from +, - and *: training R^2 of at least 0.99.
  const Rows rows = testing::formulaRows(300, 3, -2.0f, 2.0f, [](const std::vector<float>& x) {
    return std::vector<float>{x[0] * x[0] + 3.0f * x[1] - 2.0f};
  });
  testing::useTestProject(rows, testing::columnNamesFor(3, 1));
  Settings& s = Settings::instance();
  s.setInitialPopulation(500);
  s.setStandardPopulation(500);
  s.setGenerations(40);
  s.setBoostRounds(5);
  s.setKeepBestProgram(true);
  const auto run = testing::runToEnd();
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.endedOnError) << run.lines.back();
  // bestFitRSquared returns -1 when there is no best-fit series, so a missing series fails here as
  // well.
  EXPECT_GE(testing::bestFitRSquared(), 0.99);
}

}  // namespace
}  // namespace tessavar
