#pragma once
// A scatter plot drawn straight onto Dear ImGui's draw list: title (when there is room), frame,
// grid, axes with rounded tick values and labels (decades on a logarithmic y axis), markers
// (filled, or outlined so that what lies under them stays visible), optional lines joining a
// series' points and the identity line y = x, and a legend outside the plot on the east side.
//
// Every plot zooms with the mouse wheel (about the pointer) and pans by dragging; a double click
// fits it again. Until the user zooms or pans, an auto-fitting plot spans the finite points of
// every series each frame, and a plot with given limits keeps them. Non-finite points, and
// points at or below 0 on a logarithmic axis, are skipped. The point under the pointer is
// ringed and reported to the caller, which shows what it stands for. UI thread only.
#include <imgui.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tessavar {

enum class Marker { Circle, Square };

// Points i = first, first + stride, ... (count of them) of the arrays x and y; the caller
// guarantees first + (count - 1) * stride lies inside both.
struct ScatterSeries {
  const char* label;
  const float* x;
  const float* y;
  std::size_t first = 0;
  std::size_t count = 0;
  std::size_t stride = 1;
  Marker marker = Marker::Circle;
  bool hollow = false;  // outlined markers
  bool line = false;    // the points joined in order
  ImU32 colour = 0;     // 0: the automatic colour of the series' place
};

struct PlotAxes {
  const char* xLabel;
  const char* yLabel;
  bool autoFit = true;
  double xMin = 0, xMax = 1, yMin = 0, yMax = 1;  // used when not auto-fitting
  bool logY = false;                              // logarithmic y axis
  bool identityLine = false;                      // the line y = x, listed in the legend as "y = x"
};

inline constexpr float kMarkerSize = 2.0f;        // radius in pixels
inline constexpr float kMarkerWeight = 1.0f;      // outline width in pixels
inline constexpr float kHollowMarkerSize = 3.5f;  // radius of an outlined marker
inline constexpr float kHoverRadius = 8.0f;       // how near the pointer a point counts as hovered

// The point under the pointer: the series' position in the span and the point's index in its
// arrays (first + k * stride); series -1 when none.
struct PlotHover {
  int series = -1;
  std::size_t index = 0;
};

// Draws the plot `id` (text before "##" is the title) at the cursor; a size component <= 0
// fills the available space, as for Dear ImGui's widgets.
PlotHover scatterPlot(const char* id, ImVec2 size, const PlotAxes& axes,
                      std::span<const ScatterSeries> series);

// Tick positions for [lo, hi]: multiples of 1, 2 or 5 times a power of ten, about `target` of
// them, all inside the range.
std::vector<double> niceTicks(double lo, double hi, int target);
// Text of a tick value, with as many decimals as the tick step needs.
std::string tickLabel(double value, double step);
// Ticks of a logarithmic axis spanning [lo, hi] in log10 units, as values (not logarithms):
// the powers of ten inside, or round values between them when fewer than two powers fit.
std::vector<double> logTicks(double lo, double hi, int target);
// Text of a tick on a logarithmic axis: plain digits from 0.001 to 10000, else "1e-05".
std::string logTickLabel(double value);

// The axis range auto-fit gives to values spanning [lo, hi] (with a margin, widened when
// the values are all equal).
void fitRange(double& lo, double& hi);

// What the latest scatterPlot call with this id showed: per series its label, the points
// submitted and the markers that fell inside the plot area; axis ranges (data units, also on a
// logarithmic axis); whether it follows the data (no zoom or pan since the last fit); the
// hovered point. Read by the tests.
struct PlotRecord {
  struct Series {
    std::string label;
    std::size_t submitted = 0;
    std::size_t drawn = 0;
    bool hollow = false;
    bool line = false;
  };
  std::vector<Series> series;
  double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
  bool fitted = true;
  bool logY = false;
  bool identityLine = false;
  PlotHover hover;
  ImVec2 areaMin, areaMax;  // the plot area on screen
  int frame = -1;
};
const PlotRecord* lastPlot(const std::string& id);

// Forgets every plot's zoom and pan (tests, and a fresh interface).
void resetPlotViews();

}  // namespace tessavar
