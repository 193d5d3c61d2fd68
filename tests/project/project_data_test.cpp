#include "project/project_data.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace tessavar {
namespace {

class ProjectDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pd.reset();
    pd.setSelectedLanguage(OutputLanguage::Infix);
  }
  void TearDown() override { pd.reset(); }
  ProjectData& pd = ProjectData::instance();
};

TEST_F(ProjectDataTest, LogKeepsTheTwentyNewestNewestFirst) {
  for (int i = 1; i <= 21; ++i) pd.addLog("line " + std::to_string(i));
  const auto log = pd.copyLog();
  ASSERT_EQ(log.size(), 20u);
  EXPECT_EQ(log.front(), "line 21");
  EXPECT_EQ(log.back(), "line 2");
}

TEST_F(ProjectDataTest, RecentCodeKeepsFiveAndJoinsNewestFirst) {
  const auto c = OutputLanguage::C;
  EXPECT_EQ(pd.joinRecentCode(c), "");
  pd.setCode(c, "old");
  pd.setCode(c, "new");
  EXPECT_EQ(pd.joinRecentCode(c), "new\r\nold\r\n");
  for (const char* text : {"t0", "t1", "t2", "t3"}) pd.setCode(c, text);
  EXPECT_EQ(pd.joinRecentCode(c), "t3\r\nt2\r\nt1\r\nt0\r\nnew\r\n");
  EXPECT_EQ(pd.copyCode(c), "t3");
  EXPECT_EQ(pd.copyCode(OutputLanguage::Python), "");  // per-language
  pd.setBoostCode(OutputLanguage::Latex, "boost");
  EXPECT_EQ(pd.copyBoostCode(OutputLanguage::Latex), "boost");
  EXPECT_EQ(pd.joinRecentCode(OutputLanguage::Latex), "");  // no history for boosted code
  // A value that is not one of the five languages reads as empty and stores nothing.
  const auto bogus = static_cast<OutputLanguage>(3);
  pd.setCode(bogus, "x");
  EXPECT_EQ(pd.copyCode(bogus), "");
  EXPECT_EQ(pd.joinRecentCode(bogus), "");
}

TEST_F(ProjectDataTest, StatisticsAndBestFitSeries) {
  pd.setGeneration(4);
  pd.addStatistics(1.0f, -1.0f);
  pd.addStatistics(2.0f, -0.5f);
  {
    const auto view = pd.viewStatistics();
    EXPECT_EQ(view.training, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(view.holdout, (std::vector<float>{-0.5f}));
    EXPECT_EQ(view.x, (std::vector<float>{4.0f, 4.0f}));
  }
  EXPECT_TRUE(pd.hasNoBestFit());
  pd.setActualValues(std::vector<float>(100, 1.0f));
  pd.setActualValues(std::vector<float>(50, 2.0f));
  pd.setPredictedValues({3.0f});
  const auto view = pd.viewBestFit();
  ASSERT_EQ(view.x.size(), 100u);
  EXPECT_EQ(view.x[0], 0.0f);
  EXPECT_EQ(view.x[99], 99.0f);
  EXPECT_EQ(view.actual.size(), 50u);
  EXPECT_EQ(view.predicted, (std::vector<float>{3.0f}));
}

TEST_F(ProjectDataTest, DataSetDevicesAndResets) {
  EXPECT_TRUE(pd.hasNoData());
  pd.setRows({{}, {1.0f}});
  EXPECT_TRUE(pd.hasNoData());  // the first row is empty
  pd.setColumnNames({"a", "b"});
  pd.setRows({{1, 2}, {3, 4}});
  EXPECT_FALSE(pd.hasNoData());
  EXPECT_EQ(pd.viewRows().rows.size(), 2u);

  const char* names[4] = {"A", "", nullptr, "B"};
  pd.setGpuNames(names);
  EXPECT_EQ(pd.copyGpuNames(), (std::vector<std::string>{"A", "B"}));

  pd.setSelectedLanguage(OutputLanguage::R);
  pd.setRunning(true);
  pd.addLog("x");
  pd.setCode(OutputLanguage::R, "code");
  pd.startProgress(10);
  pd.setGeneration(3);
  pd.updateProgress();
  pd.resetResults();
  EXPECT_FALSE(pd.isRunning());
  EXPECT_TRUE(pd.copyLog().empty());
  EXPECT_EQ(pd.copyCode(OutputLanguage::R), "");
  EXPECT_EQ(pd.joinRecentCode(OutputLanguage::R), "");
  EXPECT_EQ(pd.getProgress(), 0.0f);
  EXPECT_EQ(pd.copyRows(), (Rows{{1, 2}, {3, 4}}));
  EXPECT_EQ(pd.copyColumnNames().size(), 2u);
  EXPECT_EQ(pd.getSelectedLanguage(), OutputLanguage::R);
  EXPECT_EQ(pd.copyGpuNames().size(), 2u);
  pd.reset();
  EXPECT_TRUE(pd.copyRows().empty());
  EXPECT_TRUE(pd.copyColumnNames().empty());
  EXPECT_EQ(pd.getSelectedLanguage(), OutputLanguage::R);
}

// The data version moves whenever rows are set or cleared, so a view knows when to recompute
// what it derives from them; results and log resets leave it, and the dropped-row count, alone.
TEST_F(ProjectDataTest, DataVersionAndDroppedRows) {
  const std::uint64_t start = pd.getDataVersion();
  pd.setDroppedRows(3);
  pd.setRows({{1}});
  const std::uint64_t set = pd.getDataVersion();
  EXPECT_NE(set, start);
  pd.setRows({{1}});  // the same rows again are still new rows
  EXPECT_NE(pd.getDataVersion(), set);
  const std::uint64_t again = pd.getDataVersion();
  pd.resetResults();
  pd.addLog("x");
  EXPECT_EQ(pd.getDataVersion(), again);
  EXPECT_EQ(pd.getDroppedRows(), 3u);
  pd.clearData();
  EXPECT_NE(pd.getDataVersion(), again);
  EXPECT_EQ(pd.getDroppedRows(), 0u);
  pd.setDroppedRows(2);
  pd.reset();
  EXPECT_EQ(pd.getDroppedRows(), 0u);
}

TEST_F(ProjectDataTest, ProgressBeforeTheSeventhGenerationLeavesTheEstimate) {
  pd.startProgress(20);
  pd.setGeneration(5);
  pd.updateProgress();
  EXPECT_EQ(pd.copyEta(), "");
  EXPECT_EQ(pd.getProgress(), 6.0f / 20.0f);
  pd.setGeneration(6);
  pd.updateProgress();
  const std::string eta = pd.copyEta();
  ASSERT_EQ(eta.size(), 25u);  // ctime layout: 24 characters and a newline
  EXPECT_EQ(eta.back(), '\n');
  EXPECT_EQ(pd.getProgress(), 7.0f / 20.0f);
}

// The estimate: elapsed seconds scaled in single precision, truncated, added to the start,
// printed as the C library's local-time text.
TEST(EstimateFinishText, MatchesTheCLibraryText) {
  struct Case {
    std::int64_t startTicks, elapsed;
    std::uint32_t total, current;
  };
  const Case cases[] = {
      {17'000'000'000'000'000, 10, 100, 7},      // 10 * 14.2857 = 142.857 -> 142 s
      {17'000'000'000'005'000, 3, 3, 6},         // start not on a whole second
      {0, 0, 50, 6},                             // the epoch itself
      {16'000'000'000'000'000, 123456, 4096, 9},
  };
  for (const Case& c : cases) {
    const float scaled = static_cast<float>(c.elapsed) *
                         (static_cast<float>(c.total) / static_cast<float>(c.current));
    const auto estimate = static_cast<std::int64_t>(scaled);
    const std::time_t finish = (c.startTicks + estimate * 10'000'000) / 10'000'000;
    char expected[64];
    std::tm local{};
    localtime_r(&finish, &local);
    std::strftime(expected, sizeof expected, "%a %b %e %H:%M:%S %Y\n", &local);
    EXPECT_EQ(estimateFinishText(c.startTicks, c.elapsed, c.total, c.current), expected);
  }
  // An estimate far beyond any date leaves the text empty instead of overflowing.
  EXPECT_EQ(estimateFinishText(17'000'000'000'000'000, 2'000'000'000, 4'000'000'000u, 6), "");
}

}  // namespace
}  // namespace tessavar
