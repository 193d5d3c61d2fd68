#pragma once
// The result views: "Data" (the data set as a table), "Code", "Last 5" and "Boost" (the model
// as text in the selected language), "Best Fit" (actual against predicted values),
// "Statistics" (best error per generation) and "Status" (the log). Each draws into whatever
// pane hosts it, every frame, from ProjectData and the errorPrecision setting; none writes
// anything. UI thread only.
#include <cstddef>
#include <string>

namespace tessavar {

void drawDataView();
void drawCodeView();
void drawLastFiveView();
void drawBoostView();
void drawBestFitView();
void drawStatisticsView();
void drawStatusView();

// Limits that keep every frame short.
inline constexpr std::size_t kTableColumnLimit = 64;   // the last 64 columns
inline constexpr std::size_t kTableRowLimit = 1000;    // the first 1000 rows
inline constexpr std::size_t kBestFitBudget = 1024;    // thinned above this many points
inline constexpr std::size_t kStatisticsWindow = 1024; // the last 1024 generations

// Which part of the data set the table shows.
struct TableWindow {
  std::size_t firstColumn = 0;
  std::size_t columnCount = 0;
  std::size_t rowCount = 0;
};
TableWindow dataTableWindow(std::size_t columnNames, std::size_t rows);

// "%.<errorPrecision>f"; a precision outside 0..20 is clamped into it.
std::string numberFormat(int errorPrecision);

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

enum class CodeSource { Current, LastFive, Boost };
// The text a code view shows for the selected language (empty for an unknown language).
std::string codeText(CodeSource source);

}  // namespace tessavar
