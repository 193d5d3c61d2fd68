#pragma once
// A scatter plot drawn straight onto Dear ImGui's draw list: title, frame, grid, axes with
// rounded tick values and labels, markers, and a legend outside the plot on the east side.
// With auto-fit the axes span the finite points of every series each frame; otherwise they
// keep the given limits. Non-finite points are skipped. UI thread only.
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
};

struct PlotAxes {
  const char* xLabel;
  const char* yLabel;
  bool autoFit = true;
  double xMin = 0, xMax = 1, yMin = 0, yMax = 1;  // used when not auto-fitting
};

inline constexpr float kMarkerSize = 2.0f;    // radius in pixels
inline constexpr float kMarkerWeight = 1.0f;  // outline width in pixels

// Draws the plot `id` (text before "##" is the title) at the cursor; a size component <= 0
// fills the available space, as for Dear ImGui's widgets.
void scatterPlot(const char* id, ImVec2 size, const PlotAxes& axes, std::span<const ScatterSeries> series);

// Tick positions for [lo, hi]: multiples of 1, 2 or 5 times a power of ten, about `target` of
// them, all inside the range.
std::vector<double> niceTicks(double lo, double hi, int target);
// Text of a tick value, with as many decimals as the tick step needs.
std::string tickLabel(double value, double step);

// The axis range auto-fit gives to values spanning [lo, hi] (with a margin, widened when
// the values are all equal).
void fitRange(double& lo, double& hi);

// What the latest scatterPlot call with this id showed: per series its label, the points
// submitted and the markers that fell inside the plot area; axis ranges. Read by the tests.
struct PlotRecord {
  struct Series {
    std::string label;
    std::size_t submitted = 0;
    std::size_t drawn = 0;
  };
  std::vector<Series> series;
  double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
  int frame = -1;
};
const PlotRecord* lastPlot(const std::string& id);

}  // namespace tessavar
