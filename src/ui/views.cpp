#include "ui/views.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "project/project_data.h"
#include "project/settings.h"
#include "ui/scatter_plot.h"

namespace tessavar {
namespace {

constexpr ImGuiTableFlags kDataTableFlags =
    ImGuiTableFlags_Resizable | ImGuiTableFlags_Hideable | ImGuiTableFlags_NoSavedSettings |
    ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersInnerV |
    ImGuiTableFlags_BordersOuterV | ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;

const ImVec2 kFill(-1.0f, -1.0f);

// Before any result exists the plots keep their legend and axis titles on show: one point
// per series at the origin, on fixed axes.
void placeholderPlot(const char* id, const char* xLabel, const char* yLabel, const char* first, const char* second) {
  static const float origin = 0.0f;
  const ScatterSeries series[] = {{first, &origin, &origin, 0, 1, 1, Marker::Circle},
                                  {second, &origin, &origin, 0, 1, 1, Marker::Square}};
  PlotAxes axes{xLabel, yLabel, false, 0.0, 100.0, 0.0, 1.0};
  scatterPlot(id, kFill, axes, series);
}

void codeView(CodeSource source) {
  std::string text = codeText(source);
  // Read-only: Dear ImGui never writes into the buffer, it only needs room for the terminator.
  ImGui::InputTextMultiline("##code##source", text.data(), text.size() + 1, kFill, ImGuiInputTextFlags_ReadOnly);
}

}  // namespace

TableWindow dataTableWindow(std::size_t columnNames, std::size_t rows) {
  TableWindow w;
  w.columnCount = std::min(columnNames, kTableColumnLimit);
  w.firstColumn = columnNames - w.columnCount;
  w.rowCount = std::min(rows, kTableRowLimit);
  return w;
}

std::string numberFormat(int errorPrecision) {
  return "%." + std::to_string(std::clamp(errorPrecision, 0, 20)) + "f";
}

SeriesWindow bestFitWindow(std::size_t indexLength, std::size_t valuesLength) {
  SeriesWindow w;
  w.stride = indexLength > kBestFitBudget ? indexLength / kBestFitBudget : 1;
  w.count = std::min(indexLength, valuesLength) / w.stride;
  return w;
}

SeriesWindow statisticsWindow(std::size_t generations, std::size_t valuesLength) {
  SeriesWindow w;
  w.first = generations > kStatisticsWindow ? generations - kStatisticsWindow : 0;
  const std::size_t end = std::min(generations, valuesLength);
  w.count = end > w.first ? end - w.first : 0;
  return w;
}

std::string codeText(CodeSource source) {
  ProjectData& data = ProjectData::instance();
  const OutputLanguage language = data.getSelectedLanguage();
  if (languageIndex(language) < 0) return {};
  switch (source) {
    case CodeSource::Current: return data.copyCode(language);
    case CodeSource::LastFive: return data.joinRecentCode(language);
    case CodeSource::Boost: return data.copyBoostCode(language);
  }
  return {};
}

void drawDataView() {
  ProjectData& data = ProjectData::instance();
  const std::vector<std::string> names = data.copyColumnNames();
  const RowsView view = data.viewRows();  // holds the shared lock until the table is done
  const Rows& rows = view.rows;
  if (names.empty() || rows.empty()) {
    ImGui::TextUnformatted("No Data");
    return;
  }
  const std::string format = numberFormat(Settings::instance().getErrorPrecision());
  const TableWindow w = dataTableWindow(names.size(), rows.size());
  const int columns = static_cast<int>(w.columnCount);
  if (!ImGui::BeginTable("##table_data", columns, kDataTableFlags, ImVec2(0, 0))) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  for (int j = 0; j < columns; ++j) ImGui::TableSetupColumn(names[w.firstColumn + static_cast<std::size_t>(j)].c_str());
  ImGui::TableHeadersRow();

  char cell[64];
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(w.rowCount));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const std::vector<float>& row = rows[static_cast<std::size_t>(i)];
      ImGui::TableNextRow();
      for (int j = 0; j < columns; ++j) {
        const std::size_t at = w.firstColumn + static_cast<std::size_t>(j);
        // An import publishes names and rows one after the other: a row may be short for a moment.
        if (!ImGui::TableSetColumnIndex(j) || at >= row.size()) continue;
        std::snprintf(cell, sizeof cell, format.c_str(), static_cast<double>(row[at]));
        ImGui::TextUnformatted(cell);
      }
    }
  }
  ImGui::EndTable();
}

void drawCodeView() { codeView(CodeSource::Current); }
void drawLastFiveView() { codeView(CodeSource::LastFive); }
void drawBoostView() { codeView(CodeSource::Boost); }

void drawBestFitView() {
  ProjectData& data = ProjectData::instance();
  if (data.hasNoBestFit()) {
    placeholderPlot("Best Fit Plot##Dummy", "Data Point", "Output", "Actual", "Predicted");
    return;
  }
  const BestFitView view = data.viewBestFit();  // held until both series are drawn
  const SeriesWindow actual = bestFitWindow(view.x.size(), view.actual.size());
  ScatterSeries series[2];
  std::size_t n = 0;
  series[n++] = {"Actual", view.x.data(), view.actual.data(), 0, actual.count, actual.stride, Marker::Circle};
  if (!view.predicted.empty()) {
    const SeriesWindow predicted = bestFitWindow(view.x.size(), view.predicted.size());
    series[n++] = {"Predicted", view.x.data(), view.predicted.data(), 0, predicted.count, predicted.stride, Marker::Square};
  }
  scatterPlot("Best Fit Plot", kFill, PlotAxes{"Data Point", "Output"}, std::span(series, n));
}

void drawStatisticsView() {
  ProjectData& data = ProjectData::instance();
  if (data.hasNoStatistics()) {
    placeholderPlot("Statistics Plot##Dummy", "Generation", "Error", "Training", "Holdout");
    return;
  }
  const StatisticsView view = data.viewStatistics();
  const SeriesWindow training = statisticsWindow(view.x.size(), view.training.size());
  ScatterSeries series[2];
  std::size_t n = 0;
  series[n++] = {"Training", view.x.data(), view.training.data(), training.first, training.count, 1, Marker::Circle};
  if (!view.holdout.empty()) {
    const SeriesWindow holdout = statisticsWindow(view.x.size(), view.holdout.size());
    series[n++] = {"Holdout", view.x.data(), view.holdout.data(), holdout.first, holdout.count, 1, Marker::Square};
  }
  scatterPlot("Statistics Plot", kFill, PlotAxes{"Generation", "Error"}, std::span(series, n));
}

void drawStatusView() {
  for (const std::string& line : ProjectData::instance().copyLog()) ImGui::TextUnformatted(line.c_str());
}

}  // namespace tessavar
