// The result views in a headless Dear ImGui frame: the table's column and row limits, its
// number format, the plots' thinning and windowing, the placeholders, the code and log texts.
#include "ui/views.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "imgui_test_context.h"
#include "project/project_data.h"
#include "project/settings.h"
#include "ui/scatter_plot.h"

namespace tessavar {
namespace {

using testing::ImGuiTestContext;

// Draws one view alone in a window filling the display.
void inWindow(void (*view)()) {
  // The window is pinned to the origin and sized to the whole display so each view gets the same
  // space in every test; NoSavedSettings keeps a window layout from one test out of the next.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("view", nullptr, ImGuiWindowFlags_NoSavedSettings);
  view();
  ImGui::End();
}

// ProjectData and Settings are process-wide singletons, so each test starts from the state the
// previous one left unless TearDown clears them.
class ViewsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Both resets run after every test, so a test that publishes rows or changes the precision
    // cannot leak that into the next one.
    ProjectData::instance().reset();
    Settings::instance().resetToDefaults();
  }
  // The draw callback is replaced, then three frames run so the window and its table or plot have
  // settled before the test reads captured text or plot records.
  void show(void (*view)()) {
    ui.setDraw([view] { inWindow(view); });
    ui.step(3);
  }
  ImGuiTestContext ui;
};

// Data set: column j is named "c<j>", the cell of row i is i + j / 1000.
void publishData(std::size_t columns, std::size_t rows, std::size_t rowLength) {
  // Names come from the column count, but each row gets rowLength values, so passing a rowLength
  // below columns gives rows shorter than the header. Example: row 2, column 4 holds 2.004.
  std::vector<std::string> names;
  for (std::size_t j = 0; j < columns; ++j) names.push_back("c" + std::to_string(j));
  Rows data(rows);
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < rowLength; ++j)
      data[i].push_back(static_cast<float>(i) + static_cast<float>(j) / 1000.0f);
  ProjectData::instance().setColumnNames(std::move(names));
  ProjectData::instance().setRows(std::move(data));
}

// Returns the first table in the context's pool, or null when none was ever drawn; tests that call
// it draw exactly one table.
ImGuiTable* onlyTable() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  return g.Tables.GetMapSize() > 0 ? g.Tables.TryGetMapData(0) : nullptr;
}

// The table drawn most recently (a new import makes a new one).
ImGuiTable* latestTable() {
  // Scans every pooled table and keeps the one with the highest LastFrameActive; on a tie the
  // earlier one stays.
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiTable* latest = nullptr;
  for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
    ImGuiTable* t = g.Tables.TryGetMapData(i);
    if (t && (!latest || t->LastFrameActive > latest->LastFrameActive)) latest = t;
  }
  return latest;
}

// Each case reads as names, rows, expected first column, expected column count, expected shown
// rows. With 100 names the window starts at 100 - 64 = 36; with 65 it starts at 1; 5000 and 1001
// rows both cap at 1000.
TEST(ViewWindowsTest, TableAndSeriesWindowsFollowTheLimits) {
  struct TableCase {
    std::size_t names, rows, first, columns, shownRows;
  };
  for (const TableCase& c :
       {TableCase{100, 5000, 36, 64, 1000}, TableCase{64, 1000, 0, 64, 1000},
        TableCase{65, 1001, 1, 64, 1000}, TableCase{3, 2, 0, 3, 2}, TableCase{0, 0, 0, 0, 0}}) {
    const TableWindow w = dataTableWindow(c.names, c.rows);
    EXPECT_EQ(w.firstColumn, c.first) << c.names;
    EXPECT_EQ(w.columnCount, c.columns) << c.names;
    EXPECT_EQ(w.rowCount, c.shownRows) << c.rows;
  }
  struct SeriesCase {
    std::size_t index, values, first, count, stride;
  };
  // Cases read as index length, value length, unused first, expected count, expected stride.
  // Stride follows the first length: 3000 and 2048 give stride 2, 2047 gives 1. The count then
  // fits the shorter series, so {3000, 10} gives 10 / 2 = 5 points.
  for (const SeriesCase& c :
       {SeriesCase{3000, 3000, 0, 1500, 2}, SeriesCase{2047, 2047, 0, 2047, 1},
        SeriesCase{2048, 2048, 0, 1024, 2}, SeriesCase{1024, 1024, 0, 1024, 1},
        SeriesCase{3000, 10, 0, 5, 2}, SeriesCase{10, 3000, 0, 10, 1}, SeriesCase{0, 0, 0, 0, 1}}) {
    // The two checks below hold for every case: count times stride stays within both series, and
    // no window exceeds 2047 points.
    const SeriesWindow w = bestFitWindow(c.index, c.values);
    EXPECT_EQ(w.count, c.count) << c.index << " " << c.values;
    EXPECT_EQ(w.stride, c.stride) << c.index;
    EXPECT_LE(w.count * w.stride, std::min(c.index, c.values));  // never past either series
    EXPECT_LE(w.count, 2047u);
  }
  // The window starts 1024 before the end of the index series: 3000 - 1024 = 1976. With 2000
  // values only 2000 - 1976 = 24 fall inside, with 1000 none, and a 500-long series starts at 0.
  for (const SeriesCase& c :
       {SeriesCase{3000, 3000, 1976, 1024, 1}, SeriesCase{3000, 2000, 1976, 24, 1},
        SeriesCase{3000, 1000, 1976, 0, 1}, SeriesCase{500, 500, 0, 500, 1}}) {
    const SeriesWindow w = statisticsWindow(c.index, c.values);
    EXPECT_EQ(w.first, c.first);
    EXPECT_EQ(w.count, c.count) << c.values;
  }
  EXPECT_EQ(numberFormat(6), "%.6f");
  EXPECT_EQ(numberFormat(2), "%.2f");
  // A negative precision gives zero decimals rather than a malformed format.
  EXPECT_EQ(numberFormat(-3), "%.0f");
}

// 100 columns keep only c36 to c99, and of 5000 rows only the first 1000 are drawn.
TEST_F(ViewsTest, TableShowsTheLast64ColumnsAndTheFirst1000Rows) {
  publishData(100, 5000, 100);
  show(drawDataView);
  ImGuiTable* table = onlyTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->ColumnsCount, 64);
  EXPECT_STREQ(ImGui::TableGetColumnName(table, 0), "c36");
  EXPECT_STREQ(ImGui::TableGetColumnName(table, 63), "c99");

  std::string text = ui.capturedText();
  // Row 0, column 36 is 0 + 36 / 1000, printed with the default six decimals.
  EXPECT_NE(text.find("0.036000"), std::string::npos);  // row 0, first shown column
  EXPECT_EQ(text.find("0.035000"), std::string::npos);  // column 35 is not shown

  // Scrolled to the end, the last row shown is row 999.
  ImGui::SetScrollY(table->InnerWindow, 1e9f);
  ui.step(2);
  text = ui.capturedText();
  // 999.036 is not exact in a float, so six decimals print it as 999.036011.
  EXPECT_NE(text.find("999.036011"), std::string::npos);
  EXPECT_EQ(text.find("1000.036"), std::string::npos);
}

TEST_F(ViewsTest, CellsUseTheErrorPrecisionAndShortRowsLeaveCellsEmpty) {
  publishData(3, 2, 3);
  Settings::instance().setErrorPrecision(2);
  show(drawDataView);
  std::string text = ui.capturedText();
  // With precision 2 the cells print as 0.00, 1.00 and so on.
  EXPECT_NE(text.find("1.00"), std::string::npos);
  EXPECT_NE(text.find("0.00"), std::string::npos);
  EXPECT_EQ(text.find("1.000"), std::string::npos);  // not the default six decimals

  // Five names but rows of only two values: columns c2 to c4 still get headers, their cells stay
  // empty, and row 2, column 0 shows 2.00.
  publishData(5, 3, 2);  // names and rows disagree for a moment during an import
  ui.step(2);
  text = ui.capturedText();
  EXPECT_NE(text.find("c4"), std::string::npos);
  EXPECT_NE(text.find("2.00"), std::string::npos);
}

TEST_F(ViewsTest, EmptySourcesShowNoDataAndPlaceholderPlots) {
  show(drawDataView);
  EXPECT_NE(ui.capturedText().find("No Data"), std::string::npos);
  // Column names alone are not enough; the view keeps showing No Data until rows exist.
  ProjectData::instance().setColumnNames({"x"});  // names without rows
  ui.step();
  EXPECT_NE(ui.capturedText().find("No Data"), std::string::npos);

  struct Placeholder {
    void (*view)();
    const char* id;
    const char* first;
    const char* second;
  };
  // Each entry pairs a view with its placeholder plot id and the two series labels it must carry
  // while the results are empty.
  for (const Placeholder& p :
       {Placeholder{drawBestFitView, "Best Fit Plot##Dummy", "Actual", "Predicted"},
        Placeholder{drawStatisticsView, "Statistics Plot##Dummy", "Training", "Holdout"}}) {
    show(p.view);
    const PlotRecord* plot = lastPlot(p.id);
    ASSERT_NE(plot, nullptr) << p.id;
    // Comparing with the current frame count shows the record is from this frame and not a
    // leftover from an earlier one.
    EXPECT_EQ(plot->frame, ImGui::GetFrameCount());  // drawn in the latest frame
    ASSERT_EQ(plot->series.size(), 2u);
    EXPECT_EQ(plot->series[0].label, p.first);
    EXPECT_EQ(plot->series[1].label, p.second);
    // The placeholder's first series has a single point, on fixed axes of 0 to 100 by 0 to 1.
    EXPECT_EQ(plot->series[0].submitted, 1u);
    EXPECT_EQ(plot->xMin, 0.0);
    EXPECT_EQ(plot->xMax, 100.0);
    EXPECT_EQ(plot->yMin, 0.0);
    EXPECT_EQ(plot->yMax, 1.0);
  }
}

TEST_F(ViewsTest, BestFitIsThinnedAndPredictedAppearsOnlyOnceItExists) {
  ProjectData& data = ProjectData::instance();
  // 3000 actual values give a stride-2 window, so 1500 points are submitted.
  std::vector<float> actual(3000);
  for (std::size_t i = 0; i < actual.size(); ++i)
    actual[i] = std::sin(static_cast<float>(i) * 0.01f);
  data.setActualValues(actual);
  show(drawBestFitView);
  const PlotRecord* plot = lastPlot("Best Fit Plot");
  ASSERT_NE(plot, nullptr);
  ASSERT_EQ(plot->series.size(), 1u);
  EXPECT_EQ(plot->series[0].label, "Actual");
  EXPECT_EQ(plot->series[0].submitted, 1500u);
  EXPECT_EQ(plot->series[0].drawn, 1500u);  // auto-fit: every point inside the axes
  EXPECT_LE(plot->xMin, 0.0);
  // The last submitted point has index 2 × 1499 = 2998, so the fitted x axis must reach at least
  // that far.
  EXPECT_GE(plot->xMax, 2998.0);

  // Until predicted values exist only the Actual series is drawn; setting them adds a second
  // series thinned the same way.
  data.setPredictedValues(actual);
  ui.step();
  plot = lastPlot("Best Fit Plot");
  ASSERT_EQ(plot->series.size(), 2u);
  EXPECT_EQ(plot->series[1].label, "Predicted");
  EXPECT_EQ(plot->series[1].submitted, 1500u);
}

TEST_F(ViewsTest, StatisticsShowTheLast1024GenerationsAndHoldoutOnlyWhenRecorded) {
  ProjectData& data = ProjectData::instance();
  // 3000 generations with a holdout error of -1; only the Training series appears.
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
  // The window starts at generation 3000 - 1024 = 1976; the fitted axis may reach a little below
  // it but not past 1900.
  EXPECT_GT(plot->xMin, 1900.0);  // generations before 1976 are out of the window
  EXPECT_LE(plot->xMin, 1976.0);

  // After resetResults, ten generations with a real holdout error of 3 bring in the Holdout series
  // with all ten points.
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
  // LastFive includes the current C code, and the boosted text follows whichever language is
  // selected.
  EXPECT_EQ(codeText(CodeSource::Current), "double f(double x0) { return x0; }");
  EXPECT_NE(codeText(CodeSource::LastFive).find("double f(double x0)"), std::string::npos);
  EXPECT_EQ(codeText(CodeSource::Boost), "boosted C");
  data.setSelectedLanguage(OutputLanguage::R);
  EXPECT_EQ(codeText(CodeSource::Boost), "boosted R");
  // No R code was set, so the current text for R is empty.
  EXPECT_EQ(codeText(CodeSource::Current), "");
  for (void (*view)() : {drawCodeView, drawLastFiveView, drawBoostView})
    show(view);  // draws without trouble
  data.setSelectedLanguage(OutputLanguage::Infix);
}

// The log is one read-only text (so it can be selected and copied), newest first, under the
// pane's title.
TEST_F(ViewsTest, StatusListsTheLogNewestFirstUnderItsTitle) {
  ProjectData::instance().addLog("first line");
  ProjectData::instance().addLog("second line");
  // The log is joined newest first with a newline between lines and none at the end.
  EXPECT_EQ(statusText(ProjectData::instance().copyLog()), "second line\nfirst line");
  show(drawStatusView);
  EXPECT_NE(ui.capturedText().find("Status"), std::string::npos);
}

// Every column is as wide as its widest value among the rows shown (or its name), whichever
// rows are on screen; a new import measures again.
TEST_F(ViewsTest, ColumnWidthsComeFromEveryShownValueAndFollowEachImport) {
  // 600 rows, all 1 and 2 except one wide value at row 500, which lies far below the first screen
  // but still inside the 1000 shown rows.
  auto publish = [](float wide) {
    Rows rows(600, std::vector<float>{1.0f, 2.0f});
    rows[500][0] = wide;  // far below the first screen
    ProjectData::instance().setColumnNames({"a", "b"});
    ProjectData::instance().setRows(std::move(rows));
  };
  publish(-1.177086f);
  show(drawDataView);
  // The reference width is the text size of the wide value at the default six decimals.
  const float dataWidth = ImGui::CalcTextSize("-1.177086").x;
  ImGuiTable* table = latestTable();
  ASSERT_NE(table, nullptr);
  EXPECT_GE(table->Columns[0].WidthGiven, dataWidth);
  // Column b holds only 2.000000, which is narrower than -1.177086, so its width is not raised to
  // match.
  EXPECT_LT(table->Columns[1].WidthGiven, dataWidth) << "the narrow column stays narrow";
  ImGui::SetScrollY(table->InnerWindow, 1e9f);  // row 500 on screen: nothing changes
  ui.step(2);
  EXPECT_GE(latestTable()->Columns[0].WidthGiven, dataWidth);
  // Calling the width function directly gives exactly the widest text of column a; the table
  // column above may add more but never less.
  const std::vector<float> widths = dataColumnWidths({"a", "b"}, ProjectData::instance().copyRows(),
                                                     dataTableWindow(2, 600), numberFormat(6));
  EXPECT_FLOAT_EQ(widths[0], dataWidth);

  // A new import with a wider value is measured again; changing the precision to 2 then narrows
  // the column to fit -12345.68.
  publish(-12345.678711f);  // a new import with a wider value
  ui.step(2);
  EXPECT_GE(latestTable()->Columns[0].WidthGiven, ImGui::CalcTextSize("-12345.678711").x);
  Settings::instance().setErrorPrecision(2);
  ui.step(2);
  EXPECT_LT(latestTable()->Columns[0].WidthGiven, ImGui::CalcTextSize("-12345.678711").x);
  EXPECT_GE(latestTable()->Columns[0].WidthGiven, ImGui::CalcTextSize("-12345.68").x);
}

TEST_F(ViewsTest, ALineAboveTheTableSaysWhatWasKeptAndWhatIsNotShown) {
  // Singular and plural follow each count; the sentence about what the table shows appears only
  // past 1000 rows or 64 columns, and names both limits when both apply.
  EXPECT_EQ(dataSummary(3, 2, 0), "3 rows and 2 columns kept, 0 rows dropped.");
  EXPECT_EQ(dataSummary(1, 1, 1), "1 row and 1 column kept, 1 row dropped.");
  EXPECT_EQ(dataSummary(5000, 100, 7),
            "5000 rows and 100 columns kept, 7 rows dropped. The table shows the first 1000 rows "
            "and the last 64 columns.");
  EXPECT_EQ(dataSummary(1001, 64, 0),
            "1001 rows and 64 columns kept, 0 rows dropped. The table shows the first 1000 rows.");
  EXPECT_EQ(dataSummary(10, 65, 0),
            "10 rows and 65 columns kept, 0 rows dropped. The table shows the last 64 columns.");
  // The dropped count is set separately from the rows and reaches the line above the table.
  ProjectData::instance().setDroppedRows(2);
  publishData(100, 5000, 100);
  show(drawDataView);
  EXPECT_NE(ui.capturedText().find("5000 rows and 100 columns kept, 2 rows dropped."),
            std::string::npos);
}

// Best fit: 1000 rows whose actual value is 1000 - row and whose prediction is half of it.
void publishBestFit() {
  // Row i has actual 1000 - i and prediction half of that, so row 200 is actual 800, predicted
  // 400, and row 999 has the smallest actual value, 1.
  std::vector<float> actual(1000), predicted(1000);
  for (std::size_t i = 0; i < actual.size(); ++i) {
    actual[i] = 1000.0f - static_cast<float>(i);
    predicted[i] = actual[i] * 0.5f;
  }
  ProjectData::instance().setActualValues(actual);
  ProjectData::instance().setPredictedValues(predicted);
}

// The screen position of a data point in the latest drawing of a plot.
ImVec2 screenOf(const PlotRecord& plot, double x, double y) {
  // Maps x linearly and y linearly or by log10 into the plot area; y is subtracted from the bottom
  // edge because screen y grows downward. Example: y at yMin lands on areaMax.y.
  const double fx = (x - plot.xMin) / (plot.xMax - plot.xMin);
  const double fy = plot.logY ? (std::log10(y) - std::log10(plot.yMin)) /
                                    (std::log10(plot.yMax) - std::log10(plot.yMin))
                              : (y - plot.yMin) / (plot.yMax - plot.yMin);
  return ImVec2(plot.areaMin.x + static_cast<float>(fx) * (plot.areaMax.x - plot.areaMin.x),
                plot.areaMax.y - static_cast<float>(fy) * (plot.areaMax.y - plot.areaMin.y));
}

TEST_F(ViewsTest, BestFitShowsRowsPredictedAgainstActualOrSortedAndNamesTheHoveredRow) {
  publishBestFit();
  show(drawBestFitView);
  const PlotRecord* plot = lastPlot("Best Fit Plot");
  ASSERT_NE(plot, nullptr);
  ASSERT_EQ(plot->series.size(), 2u);
  // The predicted markers are outlined so the actual markers under them stay visible.
  EXPECT_FALSE(plot->series[0].hollow);
  EXPECT_TRUE(plot->series[1].hollow) << "predicted outlined: the actual values stay visible";

  // Each mode draws under its own plot id, so the record is looked up through bestFitPlotId.
  ASSERT_TRUE(ui.clickWidget("Best Fit/Predicted vs Actual"));
  EXPECT_EQ(bestFitMode(), BestFitMode::PredictedAgainstActual);
  ui.step();
  plot = lastPlot(bestFitPlotId(BestFitMode::PredictedAgainstActual));
  ASSERT_NE(plot, nullptr);
  EXPECT_EQ(plot->frame, ImGui::GetFrameCount());
  EXPECT_TRUE(plot->identityLine);
  ASSERT_EQ(plot->series.size(), 1u);
  EXPECT_EQ(plot->series[0].submitted, 1000u);
  // Actual runs from 1 to 1000 and predicted from 0.5 to 500, so the y axis stays below 600.
  EXPECT_LE(plot->xMin, 1.0);  // x: actual 1..1000
  EXPECT_GE(plot->xMax, 1000.0);
  EXPECT_LT(plot->yMax, 600.0);  // y: predicted 0.5..500
  // Hovering the point of row 200 (actual 800, predicted 400) names it.
  ui.moveMouse(screenOf(*plot, 800.0, 400.0), 2);
  std::string text = ui.capturedText();
  EXPECT_NE(text.find("Row 200"), std::string::npos) << text;
  EXPECT_NE(text.find("Actual: 800.000000"), std::string::npos);
  EXPECT_NE(text.find("Predicted: 400.000000"), std::string::npos);

  ASSERT_TRUE(ui.clickWidget("Best Fit/Sorted by Actual"));
  ui.step();
  plot = lastPlot(bestFitPlotId(BestFitMode::SortedByActual));
  ASSERT_NE(plot, nullptr);
  ASSERT_EQ(plot->series.size(), 2u);
  EXPECT_TRUE(plot->series[0].line);
  // The first point in sorted order is the smallest actual value: row 999.
  ui.moveMouse(screenOf(*plot, 0.0, 1.0), 2);
  text = ui.capturedText();
  EXPECT_NE(text.find("Row 999"), std::string::npos) << text;
}

// The mouse wheel zooms about the pointer and ends auto-fit, dragging pans, a double click fits
// again.
TEST_F(ViewsTest, PlotsZoomPanAndFitAgainOnADoubleClick) {
  publishBestFit();
  show(drawBestFitView);
  const PlotRecord* plot = lastPlot("Best Fit Plot");
  // The first drawing is auto-fitted; its width is the baseline for the zoom checks.
  ASSERT_TRUE(plot->fitted);
  const double fullWidth = plot->xMax - plot->xMin;
  const ImVec2 centre = (plot->areaMin + plot->areaMax) * 0.5f;
  ui.moveMouse(centre);
  // Two wheel steps leave 0.64 of the width, as 0.8 per step would. The wheel is set back to zero
  // next, or every following frame would zoom again.
  ImGui::GetIO().MouseWheel = 2.0f;
  ui.step();
  ImGui::GetIO().MouseWheel = 0.0f;
  ui.step();
  plot = lastPlot("Best Fit Plot");
  EXPECT_FALSE(plot->fitted);
  const double zoomedWidth = plot->xMax - plot->xMin;
  EXPECT_NEAR(zoomedWidth, fullWidth * 0.64, fullWidth * 0.01);
  // Zoomed in, some of the 1000 points fall outside the axes and are not drawn.
  EXPECT_LT(plot->series[0].drawn, 1000u);

  // Publishing the same results again keeps the zoomed range instead of fitting anew.
  publishBestFit();  // new results do not undo the zoom
  ui.step();
  EXPECT_NEAR(lastPlot("Best Fit Plot")->xMax - lastPlot("Best Fit Plot")->xMin, zoomedWidth, 1e-6);

  const double before = lastPlot("Best Fit Plot")->xMin;
  // Dragging 100 pixels right moves the range left and keeps its width.
  ui.drag(centre, centre + ImVec2(100, 0));
  plot = lastPlot("Best Fit Plot");
  EXPECT_LT(plot->xMin, before) << "dragging right shows what lies to the left";
  EXPECT_NEAR(plot->xMax - plot->xMin, zoomedWidth, 1e-6);

  // Two clicks in a row count as a double click, which restores auto-fit, the full width and all
  // 1000 points.
  ui.click(centre);
  ui.click(centre);  // a double click
  ui.step();
  plot = lastPlot("Best Fit Plot");
  EXPECT_TRUE(plot->fitted);
  EXPECT_NEAR(plot->xMax - plot->xMin, fullWidth, 1e-6);
  EXPECT_EQ(plot->series[0].drawn, 1000u);
}

// Errors that span more than two decades get a logarithmic axis by default; the box switches
// it and the choice holds. Training and holdout are lines with markers, holdout outlined.
TEST_F(ViewsTest, StatisticsUseALogAxisForErrorsSpanningDecades) {
  ProjectData& data = ProjectData::instance();
  // Errors falling by a decade every 400 generations, holdout twice the training error.
  auto add = [&data](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t g = from; g < to; ++g) {
      const float error = std::pow(10.0f, -static_cast<float>(g) / 400.0f);
      data.addStatistics(error, 2.0f * error);
    }
  };
  add(0, 50);
  show(drawStatisticsView);
  const PlotRecord* plot = lastPlot("Statistics Plot");
  ASSERT_NE(plot, nullptr);
  EXPECT_FALSE(plot->logY) << "less than a decade: linear";
  ASSERT_EQ(plot->series.size(), 2u);
  EXPECT_TRUE(plot->series[0].line && plot->series[1].line);
  EXPECT_FALSE(plot->series[0].hollow);
  EXPECT_TRUE(plot->series[1].hollow);

  add(50, 2000);
  ui.step();
  plot = lastPlot("Statistics Plot");
  EXPECT_TRUE(plot->logY) << "the last 1024 generations span more than two decades";
  // A log axis needs a positive lower bound, so yMin stays above zero.
  EXPECT_GT(plot->yMin, 0.0);
  EXPECT_EQ(plot->series[0].drawn, 1024u);

  // Clicking the box stores an explicit false choice, and from then on the span of the data no
  // longer decides the axis.
  ASSERT_TRUE(ui.clickWidget("Statistics/Log Scale"));
  ui.step();
  EXPECT_FALSE(lastPlot("Statistics Plot")->logY);
  EXPECT_EQ(statisticsLogChoice(), std::optional<bool>(false));
  data.addStatistics(0.0001f, 0.0002f);
  ui.step();
  EXPECT_FALSE(lastPlot("Statistics Plot")->logY) << "the user's choice holds";

  const float zero[] = {0.0f, 1.0f, 1000.0f};
  // Any zero in the window rules out a log axis; the window starting at index 1 holds 1 and 1000,
  // three decades, and qualifies.
  EXPECT_FALSE(spansMoreThanTwoDecades(zero, SeriesWindow{0, 3, 1})) << "a log axis cannot show 0";
  EXPECT_TRUE(spansMoreThanTwoDecades(zero, SeriesWindow{1, 2, 1}));
}

TEST(ScatterPlotTest, TicksAreRoundNumbersInsideTheRange) {
  // From 0 to 1 with about five steps the step is 0.2, giving six ticks including both ends.
  const std::vector<double> ticks = niceTicks(0, 1, 5);
  ASSERT_EQ(ticks.size(), 6u);
  EXPECT_DOUBLE_EQ(ticks[1], 0.2);
  EXPECT_DOUBLE_EQ(ticks[5], 1.0);
  // Ticks stay inside the range; when a range would yield a single tick the step is chosen to give
  // several, as -5, 0 and 5 here.
  EXPECT_EQ(niceTicks(-3.7, 12.2, 4), (std::vector<double>{0, 5, 10}));
  EXPECT_EQ(niceTicks(-8.5, 8.5, 2), (std::vector<double>{-5, 0, 5}));  // never a lone tick
  // A range of zero width or one with an infinite end gives no ticks.
  EXPECT_TRUE(niceTicks(1, 1, 5).empty());
  EXPECT_TRUE(niceTicks(0, std::numeric_limits<double>::infinity(), 5).empty());
  // Labels are rounded to the tick step, so float noise disappears and a tiny negative prints as
  // 0.0 without a sign; large values switch to exponent form.
  EXPECT_EQ(tickLabel(0.30000000000000004, 0.1), "0.3");
  EXPECT_EQ(tickLabel(-1e-17, 0.5), "0.0");
  EXPECT_EQ(tickLabel(2000, 500), "2000");
  EXPECT_EQ(tickLabel(2.5e7, 5e6), "2.5e+07");

  // fitRange widens a zero-width range around its value, and turns the inverted infinite pair,
  // which means no finite value was seen, into 0 to 1.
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
  // The arrays are static so the captureless draw lambda can read them across frames.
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
  // The NaN and infinity points are skipped, leaving three drawn, and the y axis fits only the
  // finite values 1 to 3.
  EXPECT_EQ(plot->series[0].drawn, 3u);
  EXPECT_LT(plot->yMax, 4.0);
  EXPECT_GT(plot->yMin, 0.0);
}

}  // namespace
}  // namespace tessavar
