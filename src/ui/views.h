#pragma once
// The result views: "Data" (the data set as a table, with a line on what was kept),
// "Code", "Last 5" and "Boost" (the model as text in the selected language), "Best Fit"
// (actual and predicted values: by row, predicted against actual, or sorted by the actual
// value), "Statistics" (best error per generation, on a logarithmic axis when the errors span
// decades) and "Status" (the log, as text that can be selected and copied). Each draws into
// whatever pane hosts it, every frame, from ProjectData and the errorPrecision setting; none
// writes anything there. UI thread only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tessavar {

void drawDataView();
void drawCodeView();
void drawLastFiveView();
void drawBoostView();
void drawBestFitView();
void drawStatisticsView();
void drawStatusView();

// Limits that keep every frame short.
inline constexpr std::size_t kTableColumnLimit = 64;    // the last 64 columns
inline constexpr std::size_t kTableRowLimit = 1000;     // the first 1000 rows
inline constexpr std::size_t kBestFitBudget = 1024;     // thinned above this many points
inline constexpr std::size_t kStatisticsWindow = 1024;  // the last 1024 generations

// Which part of the data set the table shows.
struct TableWindow {
  std::size_t firstColumn = 0;
  std::size_t columnCount = 0;
  std::size_t rowCount = 0;
};
TableWindow dataTableWindow(std::size_t columnNames, std::size_t rows);

// "%.<errorPrecision>f"; a precision outside 0..20 is clamped into it.
std::string numberFormat(int errorPrecision);

// The line above the table: rows and columns kept, rows dropped, and what the table leaves out.
std::string dataSummary(std::size_t rows, std::size_t columns, std::size_t droppedRows);

// Width in pixels of each shown column: the widest of its name and of every shown value as
// `format` prints it (the current font). Recomputed by the view whenever the data, the format
// or the columns change.
std::vector<float> dataColumnWidths(const std::vector<std::string>& names,
                                    const std::vector<std::vector<float>>& rows,
                                    const TableWindow& window, const std::string& format);

// Which points of a series a plot shows: first, first + stride, ... (count of them).
struct SeriesWindow {
  std::size_t first = 0;
  std::size_t count = 0;
  std::size_t stride = 1;
};
// Best fit: stride 1, or indexLength / 1024 above 1024 points; never past either series.
SeriesWindow bestFitWindow(std::size_t indexLength, std::size_t valuesLength);
// Statistics: the last 1024 generations; never past either series.
SeriesWindow statisticsWindow(std::size_t generations, std::size_t valuesLength);

// How "Best Fit" shows the data; chosen with the selector in the view.
enum class BestFitMode { ByRow, PredictedAgainstActual, SortedByActual };
BestFitMode& bestFitMode();
// The plot id of each mode ("Best Fit Plot" by row).
const char* bestFitPlotId(BestFitMode mode);

// True when every shown value is above 0 and the largest is more than 100 times the smallest:
// the default for a logarithmic error axis.
bool spansMoreThanTwoDecades(const float* values, const SeriesWindow& window);
// The user's choice of the "Log Scale" box in "Statistics"; empty until the user chooses, when
// the scale follows the values.
std::optional<bool>& statisticsLogChoice();

enum class CodeSource { Current, LastFive, Boost };
// The text a code view shows for the selected language (empty for an unknown language).
std::string codeText(CodeSource source);

// The text of the "Status" view: the log lines, newest first, one per line.
std::string statusText(const std::deque<std::string>& log);

// Puts the views' own state (modes, choices, zoom) back to the start. For tests.
void resetViews();

}  // namespace tessavar
