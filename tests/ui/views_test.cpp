// The result views in a headless Dear ImGui frame: the table's column and row limits, its
// number format, the plots' thinning and windowing, the placeholders, the code and log texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "imgui_test_context.h"
#include "project/project_data.h"
#include "project/settings.h"
#include "ui/scatter_plot.h"
#include "ui/views.h"

namespace tessavar {
namespace {

using testing::ImGuiTestContext;

// Draws one view alone in a window filling the display.
void inWindow(void (*view)()) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("view", nullptr, ImGuiWindowFlags_NoSavedSettings);
  view();
  ImGui::End();
}

class ViewsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ProjectData::instance().reset();
    Settings::instance().resetToDefaults();
  }
  void show(void (*view)()) {
    ui.setDraw([view] { inWindow(view); });
    ui.step(3);
  }
  ImGuiTestContext ui;
};

// Data set: column j is named "c<j>", the cell of row i is i + j / 1000.
void publishData(std::size_t columns, std::size_t rows, std::size_t rowLength) {
  std::vector<std::string> names;
  for (std::size_t j = 0; j < columns; ++j) names.push_back("c" + std::to_string(j));
  Rows data(rows);
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < rowLength; ++j) data[i].push_back(static_cast<float>(i) + static_cast<float>(j) / 1000.0f);
  ProjectData::instance().setColumnNames(std::move(names));
  ProjectData::instance().setRows(std::move(data));
}

ImGuiTable* onlyTable() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  return g.Tables.GetMapSize() > 0 ? g.Tables.TryGetMapData(0) : nullptr;
}

TEST(ViewWindowsTest, TableAndSeriesWindowsFollowTheLimits) {
  struct TableCase {
    std::size_t names, rows, first, columns, shownRows;
  };
  for (const TableCase& c : {TableCase{100, 5000, 36, 64, 1000}, TableCase{64, 1000, 0, 64, 1000},
                             TableCase{65, 1001, 1, 64, 1000}, TableCase{3, 2, 0, 3, 2}, TableCase{0, 0, 0, 0, 0}}) {
    const TableWindow w = dataTableWindow(c.names, c.rows);
    EXPECT_EQ(w.firstColumn, c.first) << c.names;
    EXPECT_EQ(w.columnCount, c.columns) << c.names;
    EXPECT_EQ(w.rowCount, c.shownRows) << c.rows;
  }
  struct SeriesCase {
    std::size_t index, values, first, count, stride;
  };
  for (const SeriesCase& c : {SeriesCase{3000, 3000, 0, 1500, 2}, SeriesCase{2047, 2047, 0, 2047, 1},
                              SeriesCase{2048, 2048, 0, 1024, 2}, SeriesCase{1024, 1024, 0, 1024, 1},
                              SeriesCase{3000, 10, 0, 5, 2}, SeriesCase{10, 3000, 0, 10, 1}, SeriesCase{0, 0, 0, 0, 1}}) {
    const SeriesWindow w = bestFitWindow(c.index, c.values);
    EXPECT_EQ(w.count, c.count) << c.index << " " << c.values;
    EXPECT_EQ(w.stride, c.stride) << c.index;
    EXPECT_LE(w.count * w.stride, std::min(c.index, c.values));  // never past either series
    EXPECT_LE(w.count, 2047u);
  }
  for (const SeriesCase& c : {SeriesCase{3000, 3000, 1976, 1024, 1}, SeriesCase{3000, 2000, 1976, 24, 1},
                              SeriesCase{3000, 1000, 1976, 0, 1}, SeriesCase{500, 500, 0, 500, 1}}) {
    const SeriesWindow w = statisticsWindow(c.index, c.values);
    EXPECT_EQ(w.first, c.first);
    EXPECT_EQ(w.count, c.count) << c.values;
  }
  EXPECT_EQ(numberFormat(6), "%.6f");
  EXPECT_EQ(numberFormat(2), "%.2f");
  EXPECT_EQ(numberFormat(-3), "%.0f");
}

TEST_F(ViewsTest, TableShowsTheLast64ColumnsAndTheFirst1000Rows) {
  publishData(100, 5000, 100);
  show(drawDataView);
  ImGuiTable* table = onlyTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->ColumnsCount, 64);
  EXPECT_STREQ(ImGui::TableGetColumnName(table, 0), "c36");
  EXPECT_STREQ(ImGui::TableGetColumnName(table, 63), "c99");

  std::string text = ui.capturedText();
  EXPECT_NE(text.find("0.036000"), std::string::npos);  // row 0, first shown column
  EXPECT_EQ(text.find("0.035000"), std::string::npos);  // column 35 is not shown

  // Scrolled to the end, the last row shown is row 999.
  ImGui::SetScrollY(table->InnerWindow, 1e9f);
  ui.step(2);
  text = ui.capturedText();
  EXPECT_NE(text.find("999.036011"), std::string::npos);
  EXPECT_EQ(text.find("1000.036"), std::string::npos);
}

TEST_F(ViewsTest, CellsUseTheErrorPrecisionAndShortRowsLeaveCellsEmpty) {
  publishData(3, 2, 3);
  Settings::instance().setErrorPrecision(2);
  show(drawDataView);
  std::string text = ui.capturedText();
  EXPECT_NE(text.find("1.00"), std::string::npos);
  EXPECT_NE(text.find("0.00"), std::string::npos);
  EXPECT_EQ(text.find("1.000"), std::string::npos);  // not the default six decimals

  publishData(5, 3, 2);  // names and rows disagree for a moment during an import
  ui.step(2);
  text = ui.capturedText();
  EXPECT_NE(text.find("c4"), std::string::npos);
  EXPECT_NE(text.find("2.00"), std::string::npos);
}

TEST_F(ViewsTest, EmptySourcesShowNoDataAndPlaceholderPlots) {
  show(drawDataView);
  EXPECT_NE(ui.capturedText().find("No Data"), std::string::npos);
  ProjectData::instance().setColumnNames({"x"});  // names without rows
  ui.step();
  EXPECT_NE(ui.capturedText().find("No Data"), std::string::npos);

  struct Placeholder {
    void (*view)();
    const char* id;
    const char* first;
    const char* second;
  };
  for (const Placeholder& p : {Placeholder{drawBestFitView, "Best Fit Plot##Dummy", "Actual", "Predicted"},
                               Placeholder{drawStatisticsView, "Statistics Plot##Dummy", "Training", "Holdout"}}) {
    show(p.view);
    const PlotRecord* plot = lastPlot(p.id);
    ASSERT_NE(plot, nullptr) << p.id;
    EXPECT_EQ(plot->frame, ImGui::GetFrameCount());  // drawn in the latest frame
    ASSERT_EQ(plot->series.size(), 2u);
    EXPECT_EQ(plot->series[0].label, p.first);
    EXPECT_EQ(plot->series[1].label, p.second);
    EXPECT_EQ(plot->series[0].submitted, 1u);
    EXPECT_EQ(plot->xMin, 0.0);
    EXPECT_EQ(plot->xMax, 100.0);
    EXPECT_EQ(plot->yMin, 0.0);
    EXPECT_EQ(plot->yMax, 1.0);
  }
}

TEST_F(ViewsTest, BestFitIsThinnedAndPredictedAppearsOnlyOnceItExists) {
  ProjectData& data = ProjectData::instance();
  std::vector<float> actual(3000);
  for (std::size_t i = 0; i < actual.size(); ++i) actual[i] = std::sin(static_cast<float>(i) * 0.01f);
  data.setActualValues(actual);
  show(drawBestFitView);
  const PlotRecord* plot = lastPlot("Best Fit Plot");
  ASSERT_NE(plot, nullptr);
  ASSERT_EQ(plot->series.size(), 1u);
  EXPECT_EQ(plot->series[0].label, "Actual");
  EXPECT_EQ(plot->series[0].submitted, 1500u);
  EXPECT_EQ(plot->series[0].drawn, 1500u);  // auto-fit: every point inside the axes
  EXPECT_LE(plot->xMin, 0.0);
  EXPECT_GE(plot->xMax, 2998.0);

  data.setPredictedValues(actual);
  ui.step();
  plot = lastPlot("Best Fit Plot");
  ASSERT_EQ(plot->series.size(), 2u);
  EXPECT_EQ(plot->series[1].label, "Predicted");
  EXPECT_EQ(plot->series[1].submitted, 1500u);
}

TEST_F(ViewsTest, StatisticsShowTheLast1024GenerationsAndHoldoutOnlyWhenRecorded) {
  ProjectData& data = ProjectData::instance();
  for (std::uint32_t g = 0; g < 3000; ++g) {
    data.setGeneration(g);
    data.addStatistics(1.0f / static_cast<float>(g + 1), -1.0f);
  }
  show(drawStatisticsView);
  const PlotRecord* plot = lastPlot("Statistics Plot");
  ASSERT_NE(plot, nullptr);
  ASSERT_EQ(plot->series.size(), 1u);
  EXPECT_EQ(plot->series[0].label, "Training");
  EXPECT_EQ(plot->series[0].submitted, 1024u);
  EXPECT_GT(plot->xMin, 1900.0);  // generations before 1976 are out of the window
  EXPECT_LE(plot->xMin, 1976.0);

  data.resetResults();
  for (std::uint32_t g = 0; g < 10; ++g) {
    data.setGeneration(g);
    data.addStatistics(2.0f, 3.0f);
  }
  ui.step();
  plot = lastPlot("Statistics Plot");
  ASSERT_EQ(plot->series.size(), 2u);
  EXPECT_EQ(plot->series[1].label, "Holdout");
  EXPECT_EQ(plot->series[1].submitted, 10u);
}

TEST_F(ViewsTest, CodeViewsFollowTheSelectedLanguage) {
  ProjectData& data = ProjectData::instance();
  data.setCode(OutputLanguage::C, "double f(double x0) { return x0; }");
  data.setBoostCode(OutputLanguage::C, "boosted C");
  data.setBoostCode(OutputLanguage::R, "boosted R");
  data.setSelectedLanguage(OutputLanguage::C);
  EXPECT_EQ(codeText(CodeSource::Current), "double f(double x0) { return x0; }");
  EXPECT_NE(codeText(CodeSource::LastFive).find("double f(double x0)"), std::string::npos);
  EXPECT_EQ(codeText(CodeSource::Boost), "boosted C");
  data.setSelectedLanguage(OutputLanguage::R);
  EXPECT_EQ(codeText(CodeSource::Boost), "boosted R");
  EXPECT_EQ(codeText(CodeSource::Current), "");
  for (void (*view)() : {drawCodeView, drawLastFiveView, drawBoostView}) show(view);  // draws without trouble
  data.setSelectedLanguage(OutputLanguage::Infix);
}

TEST_F(ViewsTest, StatusListsTheLogNewestFirst) {
  ProjectData::instance().addLog("first line");
  ProjectData::instance().addLog("second line");
  show(drawStatusView);
  const std::string text = ui.capturedText();
  const auto second = text.find("second line");
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(second, text.find("first line"));
}

TEST(ScatterPlotTest, TicksAreRoundNumbersInsideTheRange) {
  const std::vector<double> ticks = niceTicks(0, 1, 5);
  ASSERT_EQ(ticks.size(), 6u);
  EXPECT_DOUBLE_EQ(ticks[1], 0.2);
  EXPECT_DOUBLE_EQ(ticks[5], 1.0);
  EXPECT_EQ(niceTicks(-3.7, 12.2, 4), (std::vector<double>{0, 5, 10}));
  EXPECT_EQ(niceTicks(-8.5, 8.5, 2), (std::vector<double>{-5, 0, 5}));  // never a lone tick
  EXPECT_TRUE(niceTicks(1, 1, 5).empty());
  EXPECT_TRUE(niceTicks(0, std::numeric_limits<double>::infinity(), 5).empty());
  EXPECT_EQ(tickLabel(0.30000000000000004, 0.1), "0.3");
  EXPECT_EQ(tickLabel(-1e-17, 0.5), "0.0");
  EXPECT_EQ(tickLabel(2000, 500), "2000");
  EXPECT_EQ(tickLabel(2.5e7, 5e6), "2.5e+07");

  double lo = 3, hi = 3;  // all values equal: the range still has a width
  fitRange(lo, hi);
  EXPECT_LT(lo, 3);
  EXPECT_GT(hi, 3);
  lo = std::numeric_limits<double>::infinity(), hi = -lo;  // no finite value at all
  fitRange(lo, hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 1);
}

TEST(ScatterPlotTest, NonFinitePointsAreSkippedAndDoNotStretchTheAxes) {
  ImGuiTestContext ui;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  static const float xs[] = {0, 1, 2, 3, 4};
  static float ys[] = {1, nan, 2, inf, 3};
  ui.setDraw([] {
    ImGui::Begin("plot");
    const ScatterSeries s{"s", xs, ys, 0, 5, 1, Marker::Square};
    scatterPlot("p", ImVec2(400, 300), PlotAxes{"x", "y"}, std::span(&s, 1));
    ImGui::End();
  });
  ui.step(2);
  const PlotRecord* plot = lastPlot("p");
  ASSERT_NE(plot, nullptr);
  EXPECT_EQ(plot->series[0].drawn, 3u);
  EXPECT_LT(plot->yMax, 4.0);
  EXPECT_GT(plot->yMin, 0.0);
}

}  // namespace
}  // namespace tessavar
