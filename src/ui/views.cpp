/*
 * Draws the interface's data views: a table of the imported rows, three code views, a best-fit
 * plot in one of three modes, a statistics plot of training and holdout error, and the status log.
 * Each draw function reads ProjectData and Settings afresh every frame, and helper functions cut
 * large data down to a window before anything is drawn: the first rows and last columns, a strided
 * sample, or the latest generations. The chosen best-fit mode, the log-scale choice and the
 * measured column widths persist between frames in function-local statics. resetViews returns
 * them, and every plot's zoom, to their defaults.
 */
#include "ui/views.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "project/project_data.h"
#include "project/settings.h"
#include "ui/scatter_plot.h"
#include "ui/widget_probe.h"

namespace tessavar {
namespace {

// ScrollY is what lets TableSetupScrollFreeze pin the header row; NoSavedSettings keeps Dear ImGui
// from restoring stored widths over the measured ones.
constexpr ImGuiTableFlags kDataTableFlags =
    ImGuiTableFlags_Resizable | ImGuiTableFlags_Hideable | ImGuiTableFlags_NoSavedSettings |
    ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersInnerV |
    ImGuiTableFlags_BordersOuterV | ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;

// Negative components fill the remaining space in both directions, for the plots and the read-only
// text boxes alike.
const ImVec2 kFill(-1.0f, -1.0f);

// A plot that fills the rest of the view, recorded for the widget probe as "plot/<id>".
PlotHover plot(const char* id, const PlotAxes& axes, std::span<const ScatterSeries> series) {
  const PlotHover hover = scatterPlot(id, kFill, axes, series);
  probeLastItem(std::string("plot/") + id);
  return hover;
}

// Before any result exists the plots keep their legend and axis titles on show: one point
// per series at the origin, on fixed axes.
void placeholderPlot(const char* id, const char* xLabel, const char* yLabel, const char* first,
                     const char* second) {
  // One shared zero serves as both x and y of each placeholder point.
  static const float origin = 0.0f;
  const ScatterSeries series[] = {{first, &origin, &origin, 0, 1, 1, Marker::Circle},
                                  {second, &origin, &origin, 0, 1, 1, Marker::Square}};
  // Auto-fit is off with x from 0 to 100 and y from 0 to 1, so both placeholder points sit at the
  // lower-left corner and the axes stay fixed while no result exists.
  PlotAxes axes{xLabel, yLabel, false, 0.0, 100.0, 0.0, 1.0};
  plot(id, axes, series);
}

void codeView(CodeSource source) {
  // A fresh copy each frame, so the text follows the project's code as it changes.
  std::string text = codeText(source);
  // Read-only: Dear ImGui never writes into the buffer, it only needs room for the terminator.
  ImGui::InputTextMultiline("##code##source", text.data(), text.size() + 1, kFill,
                            ImGuiInputTextFlags_ReadOnly);
}

std::string formatValue(const char* format, float value) {
  // snprintf cuts output longer than 63 characters; the float is widened to double because
  // printf-style variadic arguments take doubles. For example, "%.3f" with 1.23456f gives "1.235".
  char text[64];
  std::snprintf(text, sizeof text, format, static_cast<double>(value));
  return text;
}

// ---- Data table widths --------------------------------------------------------------------------

// Widths are measured once per data set, format and column choice; a new measurement gets a
// fresh table, since Dear ImGui applies a column's starting width only to a new table.
struct TableWidths {
  // The all-ones start differs from every data version except that one, so the first drawDataView
  // measures.
  std::uint64_t version = ~std::uint64_t{0};
  std::string format;
  std::vector<std::string> names;
  std::size_t rows = 0;
  std::vector<float> widths;
  // Bumped on every measurement and mixed into the table's ID, so each measurement creates a new
  // table whose starting widths take effect.
  int generation = 0;
};
TableWidths& tableWidths() {
  static TableWidths w;
  return w;
}

// ---- Best fit -----------------------------------------------------------------------------------

struct ModeChoice {
  BestFitMode mode;
  const char* label;
  // The name the widget probe records the radio button under.
  const char* probe;
};
constexpr ModeChoice kModes[] = {
    {BestFitMode::ByRow, "By Row", "Best Fit/By Row"},
    {BestFitMode::PredictedAgainstActual, "Predicted vs Actual", "Best Fit/Predicted vs Actual"},
    {BestFitMode::SortedByActual, "Sorted by Actual", "Best Fit/Sorted by Actual"},
};

void drawModeSelector() {
  BestFitMode& mode = bestFitMode();
  for (const ModeChoice& choice : kModes) {
    // Every button but the first joins the row of the one before, so the three stand on one line
    // in kModes order.
    if (&choice != &kModes[0]) ImGui::SameLine();
    if (ImGui::RadioButton(choice.label, mode == choice.mode)) mode = choice.mode;
    probeLastItem(choice.probe);
  }
}

void bestFitTooltip(float row, float actual, const float* predicted) {
  // Values follow the user's error precision, as the data table's cells do.
  const std::string format = numberFormat(Settings::instance().getErrorPrecision());
  ImGui::BeginTooltip();
  // Row numbers are held as floats in x, so %.0f prints them as whole numbers.
  ImGui::Text("Row %.0f", static_cast<double>(row));
  ImGui::Text("Actual: %s", formatValue(format.c_str(), actual).c_str());
  // Callers without a predicted value for the row pass null and get no Predicted line.
  if (predicted) ImGui::Text("Predicted: %s", formatValue(format.c_str(), *predicted).c_str());
  ImGui::EndTooltip();
}

void bestFitByRow(const BestFitView& view) {
  // The stride comes from the row count and the count is capped by the actual values, so every
  // sampled index k * stride lies inside both x and actual.
  const SeriesWindow actual = bestFitWindow(view.x.size(), view.actual.size());
  ScatterSeries series[2];
  // The number of filled entries of series; the span below passes only these.
  std::size_t n = 0;
  series[n++] = {"Actual",     view.x.data(), view.actual.data(), 0,
                 actual.count, actual.stride, Marker::Circle};
  // Predicted is listed only once a prediction exists, and gets its own window because its length
  // can differ from that of actual.
  if (!view.predicted.empty()) {
    const SeriesWindow predicted = bestFitWindow(view.x.size(), view.predicted.size());
    // Outlined, so that the actual values under them stay visible.
    series[n++] = {"Predicted",     view.x.data(),    view.predicted.data(), 0,
                   predicted.count, predicted.stride, Marker::Square,        true};
  }
  // The default PlotAxes auto-fits to the data until the user zooms or pans.
  const PlotHover hover = plot(bestFitPlotId(BestFitMode::ByRow), PlotAxes{"Data Point", "Output"},
                               std::span(series, n));
  if (hover.series < 0) return;
  // hover.index is already the array index (first + k * stride), so it addresses x, actual and
  // predicted directly; predicted may be shorter, hence the bound check.
  const std::size_t i = hover.index;
  bestFitTooltip(view.x[i], view.actual[i],
                 i < view.predicted.size() ? &view.predicted[i] : nullptr);
}

void bestFitAgainstActual(const BestFitView& view) {
  // The shorter of actual and predicted caps the count, so each sampled row has both coordinates.
  const SeriesWindow w =
      bestFitWindow(view.x.size(), std::min(view.actual.size(), view.predicted.size()));
  // Actual goes on x and predicted on y, both indexed by row, so the hovered index still names the
  // row in view.x.
  const ScatterSeries series{"Rows",  view.actual.data(), view.predicted.data(), 0,
                             w.count, w.stride,           Marker::Circle};
  PlotAxes axes{"Actual", "Predicted"};
  // Points on the y = x line are rows predicted exactly; the vertical distance from it is the
  // error.
  axes.identityLine = true;
  const PlotHover hover =
      plot(bestFitPlotId(BestFitMode::PredictedAgainstActual), axes, std::span(&series, 1));
  // Since count * stride never exceeds the shortest of x, actual and predicted, the hovered index
  // lies within all three arrays.
  if (hover.series >= 0)
    bestFitTooltip(view.x[hover.index], view.actual[hover.index], &view.predicted[hover.index]);
}

void bestFitSorted(const BestFitView& view) {
  const SeriesWindow w = bestFitWindow(view.x.size(), view.actual.size());
  // The shown rows in the order of their actual values (values that are not numbers last).
  std::vector<std::size_t> rows(w.count);
  // The original row indices of the sampled rows, the same ones By Row would plot.
  for (std::size_t k = 0; k < w.count; ++k) rows[k] = k * w.stride;
  // NaN compares neither less nor greater, which would break the ordering sort needs; this
  // comparator ranks every number before every NaN and treats two NaNs as equal. For actual values
  // 3, NaN, 1 at rows 0, 1, 2 the order becomes 2, 0, 1, and stable sorting keeps equal values in
  // row order.
  std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
    const float x = view.actual[a], y = view.actual[b];
    if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
    return x < y;
  });
  const bool withPredicted = !view.predicted.empty();
  std::vector<float> rank(w.count), actual(w.count), predicted(withPredicted ? w.count : 0);
  for (std::size_t k = 0; k < w.count; ++k) {
    // The position in the sorted order is the x value, from 0 to count - 1.
    rank[k] = static_cast<float>(k);
    actual[k] = view.actual[rows[k]];
    if (withPredicted)
      predicted[k] = rows[k] < view.predicted.size() ? view.predicted[rows[k]] : NAN;
  }
  ScatterSeries series[2];
  std::size_t n = 0;
  // The arrays are already compact, so the stride is 1; the actual points are joined by a line
  // that never falls, since the values are sorted.
  series[n++] = {"Actual", rank.data(), actual.data(), 0, w.count, 1, Marker::Circle, false, true};
  if (withPredicted)
    series[n++] = {"Predicted", rank.data(), predicted.data(), 0, w.count, 1, Marker::Square, true};
  const PlotHover hover = plot(bestFitPlotId(BestFitMode::SortedByActual),
                               PlotAxes{"Rows by Actual Value", "Output"}, std::span(series, n));
  if (hover.series < 0) return;
  // The plotted arrays start at 0 with stride 1, so hover.index is the sorted position k, and rows
  // maps it back to the original row.
  const std::size_t row = rows[hover.index];
  bestFitTooltip(view.x[row], view.actual[row],
                 row < view.predicted.size() ? &view.predicted[row] : nullptr);
}

}  // namespace

// Keeps the last kTableColumnLimit column names and the first kTableRowLimit rows: with five names
// more than the limit, firstColumn is 5.
TableWindow dataTableWindow(std::size_t columnNames, std::size_t rows) {
  TableWindow w;
  w.columnCount = std::min(columnNames, kTableColumnLimit);
  w.firstColumn = columnNames - w.columnCount;
  w.rowCount = std::min(rows, kTableRowLimit);
  return w;
}

std::string numberFormat(int errorPrecision) {
  // Precision is clamped to 0..20: 4 gives "%.4f" and -3 gives "%.0f".
  return "%." + std::to_string(std::clamp(errorPrecision, 0, 20)) + "f";
}

std::string dataSummary(std::size_t rows, std::size_t columns, std::size_t droppedRows) {
  // The singular is used only for exactly one: dataSummary(1, 3, 0) starts "1 row and 3 columns
  // kept, 0 rows dropped."
  std::string text = std::to_string(rows) + (rows == 1 ? " row" : " rows") + " and " +
                     std::to_string(columns) + (columns == 1 ? " column" : " columns") + " kept, " +
                     std::to_string(droppedRows) + (droppedRows == 1 ? " row" : " rows") +
                     " dropped.";
  // The note matches dataTableWindow, which keeps the first rows and the last columns.
  const bool moreRows = rows > kTableRowLimit, moreColumns = columns > kTableColumnLimit;
  if (moreRows && moreColumns)
    text += " The table shows the first " + std::to_string(kTableRowLimit) + " rows and the last " +
            std::to_string(kTableColumnLimit) + " columns.";
  else if (moreRows)
    text += " The table shows the first " + std::to_string(kTableRowLimit) + " rows.";
  else if (moreColumns)
    text += " The table shows the last " + std::to_string(kTableColumnLimit) + " columns.";
  return text;
}

std::vector<float> dataColumnWidths(const std::vector<std::string>& names, const Rows& rows,
                                    const TableWindow& window, const std::string& format) {
  // Each column starts as wide as its header text; a name index past the list leaves 0.
  std::vector<float> widths(window.columnCount, 0.0f);
  for (std::size_t j = 0; j < window.columnCount; ++j) {
    const std::size_t at = window.firstColumn + j;
    if (at < names.size()) widths[j] = ImGui::CalcTextSize(names[at].c_str()).x;
  }
  // Only the rows the table will show are measured, each value in the format the cells use; rows
  // too short for a column are skipped.
  for (std::size_t i = 0; i < window.rowCount && i < rows.size(); ++i) {
    const std::vector<float>& row = rows[i];
    for (std::size_t j = 0; j < window.columnCount; ++j) {
      const std::size_t at = window.firstColumn + j;
      if (at >= row.size()) continue;
      widths[j] =
          std::max(widths[j], ImGui::CalcTextSize(formatValue(format.c_str(), row[at]).c_str()).x);
    }
  }
  return widths;
}

SeriesWindow bestFitWindow(std::size_t indexLength, std::size_t valuesLength) {
  SeriesWindow w;
  // Above the budget the stride is the integer quotient, so the count stays between about one and
  // two budgets: a row count 2.5 times the budget gives stride 2 and a count of 1.25 budgets.
  // Because count is the shorter length divided by the stride, (count - 1) * stride always lies
  // inside both arrays.
  w.stride = indexLength > kBestFitBudget ? indexLength / kBestFitBudget : 1;
  w.count = std::min(indexLength, valuesLength) / w.stride;
  return w;
}

SeriesWindow statisticsWindow(std::size_t generations, std::size_t valuesLength) {
  SeriesWindow w;
  // Keeps the last kStatisticsWindow generations; end caps them by the values recorded, and a
  // value array ending before first gives count 0.
  w.first = generations > kStatisticsWindow ? generations - kStatisticsWindow : 0;
  const std::size_t end = std::min(generations, valuesLength);
  w.count = end > w.first ? end - w.first : 0;
  return w;
}

BestFitMode& bestFitMode() {
  static BestFitMode mode = BestFitMode::ByRow;
  return mode;
}

// Text after ## only separates the IDs, so all three modes show the title Best Fit Plot while each
// keeps its own zoom and pan.
const char* bestFitPlotId(BestFitMode mode) {
  switch (mode) {
    case BestFitMode::ByRow:
      return "Best Fit Plot";
    case BestFitMode::PredictedAgainstActual:
      return "Best Fit Plot##against";
    case BestFitMode::SortedByActual:
      return "Best Fit Plot##sorted";
  }
  return "Best Fit Plot";
}

bool spansMoreThanTwoDecades(const float* values, const SeriesWindow& window) {
  // lo starts at infinity and hi at 0, so the first finite value sets both; non-finite values are
  // skipped.
  float lo = INFINITY, hi = 0.0f;
  bool any = false;
  for (std::size_t k = 0; k < window.count; ++k) {
    const float v = values[window.first + k * window.stride];
    if (!std::isfinite(v)) continue;
    if (v <= 0.0f) return false;  // a log axis could not show it
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    any = true;
  }
  // Needs at least one finite value: 0.01 and 2 qualify (2 > 1), while 1 and 50 do not.
  return any && hi > 100.0f * lo;
}

std::optional<bool>& statisticsLogChoice() {
  // Empty until the Log Scale box is clicked, and while empty drawStatisticsView follows the data;
  // resetViews empties it again.
  static std::optional<bool> choice;
  return choice;
}

std::string codeText(CodeSource source) {
  ProjectData& data = ProjectData::instance();
  const OutputLanguage language = data.getSelectedLanguage();
  // A selected language that languageIndex does not know gives empty text.
  if (languageIndex(language) < 0) return {};
  switch (source) {
    case CodeSource::Current:
      return data.copyCode(language);
    case CodeSource::LastFive:
      return data.joinRecentCode(language);
    case CodeSource::Boost:
      return data.copyBoostCode(language);
  }
  return {};
}

// Lines are joined by newlines in the log's order, with no trailing newline; an empty log gives
// empty text.
std::string statusText(const std::deque<std::string>& log) {
  std::string text;
  for (const std::string& line : log) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

void resetViews() {
  bestFitMode() = BestFitMode::ByRow;
  statisticsLogChoice().reset();
  // A default TableWidths no longer matches the data, so the next drawDataView measures again.
  tableWidths() = TableWidths{};
  resetPlotViews();
}

void drawDataView() {
  ProjectData& data = ProjectData::instance();
  const std::vector<std::string> names = data.copyColumnNames();
  const std::size_t dropped = data.getDroppedRows();
  const std::uint64_t version = data.getDataVersion();
  const RowsView view = data.viewRows();  // holds the shared lock until the table is done
  const Rows& rows = view.rows;
  // No names or no rows shows a line of text instead of an empty table.
  if (names.empty() || rows.empty()) {
    ImGui::TextUnformatted("No Data");
    return;
  }
  const std::string format = numberFormat(Settings::instance().getErrorPrecision());
  const TableWindow w = dataTableWindow(names.size(), rows.size());
  ImGui::TextUnformatted(dataSummary(rows.size(), names.size(), dropped).c_str());

  TableWidths& widths = tableWidths();
  // Widths are measured again when the data version, number format, column names or row count
  // change; w depends only on the last two, so the cached widths always have w.columnCount
  // entries.
  if (widths.version != version || widths.format != format || widths.names != names ||
      widths.rows != rows.size()) {
    widths.version = version;
    widths.format = format;
    widths.names = names;
    widths.rows = rows.size();
    widths.widths = dataColumnWidths(names, rows, w, format);
    ++widths.generation;
  }
  const int columns = static_cast<int>(w.columnCount);
  // The generation, pushed as an ID scope, makes a new table ID for each measurement while the
  // label stays "##table_data".
  ImGui::PushID(widths.generation);
  const ImGuiID tableId = ImGui::GetID("##table_data");
  ImGui::PopID();
  if (!ImGui::BeginTableEx("##table_data", tableId, columns, kDataTableFlags, ImVec2(0, 0))) return;
  // Freezes no columns and the first row, so the headers stay on top while scrolling down.
  ImGui::TableSetupScrollFreeze(0, 1);
  // Column j shows names[firstColumn + j] with the width measured for it.
  for (int j = 0; j < columns; ++j)
    ImGui::TableSetupColumn(names[w.firstColumn + static_cast<std::size_t>(j)].c_str(),
                            ImGuiTableColumnFlags_WidthFixed,
                            widths.widths[static_cast<std::size_t>(j)]);
  ImGui::TableHeadersRow();

  char cell[64];
  ImGuiListClipper clipper;
  // The clipper hands over only the visible part of the first rowCount rows, so a long table costs
  // only what is on screen.
  clipper.Begin(static_cast<int>(w.rowCount));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const std::vector<float>& row = rows[static_cast<std::size_t>(i)];
      ImGui::TableNextRow();
      for (int j = 0; j < columns; ++j) {
        const std::size_t at = w.firstColumn + static_cast<std::size_t>(j);
        // An import publishes names and rows one after the other: a row may be short for a moment.
        if (!ImGui::TableSetColumnIndex(j) || at >= row.size()) continue;
        // The same format and 64-byte bound as formatValue, so each cell shows what was measured.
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
  // The mode buttons show even before any result, so the mode can be chosen in advance.
  drawModeSelector();
  if (data.hasNoBestFit()) {
    // The ##Dummy ID gives the placeholder its own view state, apart from that of the real plots.
    placeholderPlot("Best Fit Plot##Dummy", "Data Point", "Output", "Actual", "Predicted");
    return;
  }
  const BestFitView view = data.viewBestFit();  // held until the series are drawn
  switch (bestFitMode()) {
    case BestFitMode::ByRow:
      bestFitByRow(view);
      break;
    case BestFitMode::PredictedAgainstActual:
      bestFitAgainstActual(view);
      break;
    case BestFitMode::SortedByActual:
      bestFitSorted(view);
      break;
  }
}

void drawStatisticsView() {
  ProjectData& data = ProjectData::instance();
  // With no statistics the view stays empty and the windows keep their defaults; every use of them
  // below is guarded by empty.
  const bool empty = data.hasNoStatistics();
  std::optional<StatisticsView> view;
  SeriesWindow training, holdout;
  if (!empty) {
    view.emplace(data.viewStatistics());
    training = statisticsWindow(view->x.size(), view->training.size());
    holdout = statisticsWindow(view->x.size(), view->holdout.size());
  }
  // Errors span decades after a few generations: then a logarithmic axis is the default.
  const bool decades = !empty && (spansMoreThanTwoDecades(view->training.data(), training) ||
                                  spansMoreThanTwoDecades(view->holdout.data(), holdout));
  // A stored user choice wins; otherwise the axis follows the data, so errors from 0.01 to 2 make
  // it logarithmic. A click stores the choice, which then holds however the data changes.
  bool logY = statisticsLogChoice().value_or(decades);
  if (ImGui::Checkbox("Log Scale", &logY)) statisticsLogChoice() = logY;
  probeLastItem("Statistics/Log Scale");
  // The checkbox shows before the placeholder, so the choice can be set before a run.
  if (empty) {
    placeholderPlot("Statistics Plot##Dummy", "Generation", "Error", "Training", "Holdout");
    return;
  }
  // Lines with markers, holdout outlined: each stays visible where the other lies on top.
  ScatterSeries series[2];
  std::size_t n = 0;
  // The window's first index with stride 1 plots the latest generations; hovering returns first +
  // k, an index into x and training alike.
  series[n++] = {"Training",     view->x.data(), view->training.data(),
                 training.first, training.count, 1,
                 Marker::Circle, false,          true};
  // Holdout is drawn only when it holds values; it may be shorter than x, hence the bound check in
  // the tooltip.
  if (!view->holdout.empty())
    series[n++] = {"Holdout",      view->x.data(), view->holdout.data(),
                   holdout.first,  holdout.count,  1,
                   Marker::Square, true,           true};
  PlotAxes axes{"Generation", "Error"};
  axes.logY = logY;
  const PlotHover hover = plot("Statistics Plot", axes, std::span(series, n));
  if (hover.series < 0) return;
  const std::size_t i = hover.index;
  ImGui::BeginTooltip();
  ImGui::Text("Generation %.0f", static_cast<double>(view->x[i]));
  // %.7g shows up to seven significant digits, which suits tiny and huge errors alike.
  ImGui::Text("Training: %.7g", static_cast<double>(view->training[i]));
  if (i < view->holdout.size()) ImGui::Text("Holdout: %.7g", static_cast<double>(view->holdout[i]));
  ImGui::EndTooltip();
}

void drawStatusView() {
  ImGui::TextUnformatted("Status");
  ImGui::Separator();
  // Read-only text, so that lines can be selected and copied; newest first.
  std::string text = statusText(ProjectData::instance().copyLog());
  // The same read-only buffer as the code view: the copy's terminator fills the extra byte.
  ImGui::InputTextMultiline("##status##log", text.data(), text.size() + 1, kFill,
                            ImGuiInputTextFlags_ReadOnly);
}

}  // namespace tessavar
